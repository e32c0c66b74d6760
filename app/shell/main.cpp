// The player program: builds the main window, sets up state reporting on the main thread,
// shows the window, opens the media path of the command line and runs the event loop.
#include "app/shell/mainframe.h"
#include "foundation/stagevars.h"
#include "foundation/textutil.h"
#include "statereport/binding.h"
#include "statereport/corvane.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT close the window as File / Close does, so the playback agent and the
// player end in order and the exit code is 0. The handler only writes to a pipe; the
// window thread reads it.
int g_closePipe[2] = {-1, -1};

void OnCloseSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(g_closePipe[1], &byte, 1);
}

void WatchCloseSignals(CMainFrame& mainFrame) {
  if (::pipe2(g_closePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = &OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  auto* pNotifier = new QSocketNotifier(g_closePipe[0], QSocketNotifier::Read, &mainFrame);
  QObject::connect(pNotifier, &QSocketNotifier::activated, &mainFrame, [&mainFrame] {
    char buffer[16];
    while (::read(g_closePipe[0], buffer, sizeof buffer) > 0) {
    }
    mainFrame.close();
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  // The audio library of the plug-in would otherwise take SIGINT and SIGTERM for itself.
  ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
  QApplication application(argc, argv);
  application.setApplicationName(QStringLiteral("Quillon"));

  // The main frame starts the playback agent while it is built.
  auto pMainFrame = std::make_unique<CMainFrame>();

  InitStateReporting("KOV AV Player", /*bTranslate=*/true, /*bShowUI=*/true);
  int iExitCode = 0;
  {
    CExVarsFrame frame("Run");
    // Branding may have renamed the application for reports.
    if (auto name = pMainFrame->Branding().Text(kApplicationNameElement))
      SetWin32ExceptionAppName(WideToUTF8(*name).c_str());
    WatchCloseSignals(*pMainFrame);
    pMainFrame->show();
    pMainFrame->ProcessCommandLine(QApplication::arguments());
    iExitCode = application.exec();
  }
  EnableExceptionTranslation(false);
  pMainFrame.reset();
  FreeThreadExVarsStorage();
  return iExitCode;
}
