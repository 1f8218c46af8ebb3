// The one translation unit of the targets that own the shared precompiled headers (cmake/BwTargets.cmake).
