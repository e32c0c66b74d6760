// bench_events [LINES] [FOLDER]: an event log of LINES lines (default 100000) is written to
// FOLDER (default $TMPDIR/quillon-bench-events); then, best of three each:
//  - `wc -l FILE` against EventHistory::LoadEventLogFile of the same file (the ratio says how
//    close reading and parsing the events comes to merely counting the lines);
//  - the window: a thread loads the log as the playback agent does (LoadRecordingEvents) and
//    posts the refresh; the window thread shows the pane. A 0 ms timer measures the longest
//    gap of the window's event loop from the start of the load until the pane is shown.
//    The peer is the same refresh done by inserting one table item per cell.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "app/shell/eventsmapping.h"
#include "app/shell/eventspane.h"

#include "foundation/textutil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WriteLog(const fs::path& path, int lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const char* kinds[] = {
      "kov:Type=\"Device Connected\" kov:DeviceID=\"7\"",
      "kov:Type=\"Zone Entry\" kov:DeviceID=\"7\" kov:Index=\"3\" kov:Comment=\"gate\"",
      "kov:Type=\"Minimal Partial Battery Power Change\" kov:DeviceID=\"7\" kov:Value=\"0.4567\"",
      "kov:Type=\"Video Signal State\" kov:DeviceID=\"7\" kov:Index=\"0\" kov:Name=\"Signal Lost\"",
      "kov:Type=\"Temperature Too High\" kov:DeviceID=\"8\" kov:Name=\"Inside\" kov:Value=\"61\"",
  };
  for (int i = 0; i < lines; ++i) {
    const int s = i % 86400;
    char time[32];
    std::snprintf(time, sizeof time, "2026/03/15 %02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    out << time << " <kov:CaptureDeviceEvent xmlns:kov=\"urn:quillon:kov\" " << kinds[i % 5] << "/>\r\n";
  }
}

double BestOf3(const auto& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, Seconds(start));
  }
  return best;
}

// The longest gap between two turns of the window's event loop while `start` runs and until
// `done` says the pane is shown.
struct SStall {
  double dLongest = 0;
  double dTotal = 0;
};

template <class Start, class Done>
SStall MeasureStall(Start&& start, Done&& done) {
  SStall stall;
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  QTimer tick;
  tick.setInterval(0);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    stall.dLongest = std::max(stall.dLongest, double(now - last) / 1e9);
    last = now;
  });
  tick.start();
  start();
  while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  QApplication::processEvents();
  const qint64 now = clock.nsecsElapsed();
  stall.dLongest = std::max(stall.dLongest, double(now - last) / 1e9);
  stall.dTotal = double(now) / 1e9;
  return stall;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path(tmp ? tmp : "/tmp") / "quillon-bench-events";
  fs::create_directories(folder);
  const fs::path log = folder / "DeviceEvents_7.txt";
  WriteLog(log, lines);
  const std::u16string wsLog = UTF8ToWide(log.string());
  std::printf("event log: %d lines, %.1f MB\n", lines, double(fs::file_size(log)) / 1e6);

  // Reading: the file is in the page cache after the first run of each.
  const std::string wc = "wc -l '" + log.string() + "' > /dev/null";
  const double tWc = BestOf3([&] { (void)std::system(wc.c_str()); });
  int32_t loaded = 0;
  const double tLoad = BestOf3([&] {
    EventHistory history;
    history.LoadEventLogFile(wsLog);
    loaded = history.Count();
  });
  std::printf("wc -l                            %8.3f s\n", tWc);
  std::printf("quillon LoadEventLogFile         %8.3f s (%d events)  ratio wc/quillon %.3f\n", tLoad, loaded,
              tWc / tLoad);

  // The window: agent thread loads, then the pane is refreshed on the window thread.
  EventHistory history;
  QSplitter splitter(Qt::Horizontal);
  splitter.addWidget(new QWidget(&splitter));
  auto* pane = new CEventsPane(&history, &splitter);
  splitter.addWidget(pane);
  auto* items = new QTableWidget(0, 2, &splitter);
  splitter.addWidget(items);
  splitter.resize(1200, 600);
  splitter.show();
  QApplication::processEvents();
  const std::u16string wsFolder = UTF8ToWide(folder.string() + "/");

  auto runWindow = [&](bool bModel) {
    bool bShown = false;
    std::thread agent;
    SStall s = MeasureStall(
        [&] {
          agent = std::thread([&] {
            LoadRecordingEvents(wsFolder, 7, history);
            QMetaObject::invokeMethod(&splitter, [&] {
              if (bModel) {
                pane->ShowEvents(&splitter);
              } else {
                // The peer: one item per cell, as a list control is filled row by row.
                const int n = history.Count();
                items->setRowCount(0);
                items->setRowCount(n);
                for (int i = 0; i < n; ++i) {
                  SEventEntryTexts t;
                  if (!history.GetEntryTexts(i, t)) break;
                  items->setItem(i, 0, new QTableWidgetItem(QString::fromStdU16String(t.wsTime)));
                  items->setItem(i, 1, new QTableWidgetItem(QString::fromStdU16String(t.wsType)));
                }
              }
              bShown = true;
            }, Qt::QueuedConnection);
          });
        },
        [&] { return bShown; });
    agent.join();
    return s;
  };
  SStall bestModel{1e9, 0}, bestItems{1e9, 0};
  for (int i = 0; i < 3; ++i) {
    const SStall m = runWindow(true);
    if (m.dLongest < bestModel.dLongest) bestModel = m;
    const SStall it = runWindow(false);
    if (it.dLongest < bestItems.dLongest) bestItems = it;
  }
  std::printf("window, model pane: longest stall %8.3f s, load to shown %8.3f s (%d rows)\n", bestModel.dLongest,
              bestModel.dTotal, pane->model()->rowCount());
  std::printf("window, item table: longest stall %8.3f s, load to shown %8.3f s  ratio items/model stall %.1f\n",
              bestItems.dLongest, bestItems.dTotal, bestItems.dLongest / bestModel.dLongest);
  return 0;
}
