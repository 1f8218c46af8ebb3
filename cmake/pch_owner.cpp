// The translation unit of the targets that own the shared precompiled headers (cmake/BwTargets.cmake).
int main() { return 0; }
