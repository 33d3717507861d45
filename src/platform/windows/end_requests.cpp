// Windows implementation: the session's end and a polite close, as messages
// to a hidden window. A windowed program has no console, so no console
// control events reach it; what the system sends at logoff and shutdown, and
// what taskkill without /F sends, goes to the process's top-level windows.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <condition_variable>
#include <optional>

#include "base/mutex.h"
#include "base/thread_starter.h"
#include "platform/this_process.h"
#include "platform/windows/error_text.h"
#include "platform/windows/win32.h"

namespace velmora::platform {
namespace {

using windows::systemError;

// What tools and tests look the window up by.
constexpr wchar_t kWindowClass[] = L"VelmoraTorHelperEndRequests";

// The window thread's own: nothing else touches it.
struct Watch {
  std::function<void(std::string_view)> ending;
  bool reported = false;
};

// How the window thread tells the caller whether its window exists.
struct SetUp {
  Mutex mu;
  std::condition_variable done;
  std::optional<Result<void>> outcome GUARDED_BY(mu);
};

void report(Watch& watch, std::string_view request) {
  if (watch.reported) return;
  watch.reported = true;
  watch.ending(request);
}

LRESULT CALLBACK handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* watch = reinterpret_cast<Watch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // never holds up a logoff or shutdown
    case WM_ENDSESSION:
      // The system ends the process once this returns. FALSE: the end was called off.
      if (wParam == TRUE) report(*watch, "WM_ENDSESSION");
      return 0;
    case WM_CLOSE:
      // Not DefWindowProc's default, which would destroy the window.
      report(*watch, "WM_CLOSE");
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

Result<void> createWindow(Watch& watch) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = handleMessage;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (RegisterClassExW(&windowClass) == 0) return systemError("RegisterClassEx", GetLastError());
  // Top-level (no parent; a message-only window gets no broadcasts) and never
  // shown: without WS_VISIBLE and with no ShowWindow it stays hidden.
  const HWND window = CreateWindowExW(0, kWindowClass, L"velmora-tor-helper", WS_OVERLAPPED, 0, 0,
                                      0, 0, nullptr, nullptr, instance, &watch);
  if (window == nullptr) return systemError("CreateWindowEx", GetLastError());
  return {};
}

void runWindow(std::function<void(std::string_view)> ending, SetUp& setUp) {
  Watch watch{.ending = std::move(ending)};
  Result<void> created = createWindow(watch);
  const bool ok = created.has_value();
  {
    MutexLock lock(setUp.mu);
    setUp.outcome = std::move(created);
    setUp.done.notify_all();
  }
  // `setUp` belongs to the caller, who may have returned by now.
  if (!ok) return;
  // The window lives as long as the process: so does this loop, and `watch`.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

}  // namespace

Result<void> watchEndRequests(std::function<void(std::string_view request)> ending) {
  SetUp setUp;
  auto started = startDetachedThread(
      [&setUp, ending = std::move(ending)]() mutable { runWindow(std::move(ending), setUp); });
  if (!started) return started;
  MutexLock lock(setUp.mu);
  setUp.done.wait(lock.forWaiting(), [&]() REQUIRES(setUp.mu) { return setUp.outcome.has_value(); });
  return *setUp.outcome;
}

}  // namespace velmora::platform
