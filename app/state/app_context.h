#pragma once
// The long-lived states handed to every screen when it is made. `pairing` and `chats` are the
// central state seen through the two views the frame and the home shell need of it.

namespace bw {

class AppearanceState;
class AppLockState;
class CallState;
class DedaroRarod;
class DesktopShell;
class GroupCallSource;
class GroupCallState;
class HomeShellSource;
class PairingLifecycle;

struct AppContext {
  PairingLifecycle* pairing = nullptr;
  HomeShellSource* chats = nullptr;
  AppearanceState* appearance = nullptr;
  AppLockState* appLock = nullptr;
  CallState* call = nullptr;
  GroupCallState* groupCall = nullptr;
  DesktopShell* shell = nullptr;
  // The central state itself, for the screens that list its chats; none in tests of the frame.
  DedaroRarod* central = nullptr;
  // The group call state as the group chat pages read it; none until calls run.
  GroupCallSource* groupCalls = nullptr;
};

}  // namespace bw
