// The window's engine through the real window (offscreen): the time from the Convert key (Alt+C
// in the File box) to the completion box, over an export of task records, each run in a window
// and a store of its own. Runs into the stand-in's store and into a server that keeps nothing
// take turns; the figure is the median of the store's runs, with its ratio to the null server's
// median beside it, and the processor time of each.
//
//   bench_window [RECORDS [RUNS]]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/form1.h"
#include "app/qt/message_dialog.h"
#include "bench/bench_support.h"
#include "bench/null_server.h"
#include "groupware/automation.h"
#include "halvory/server.h"
#include "tests/support/files.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_window: %s\n", what.c_str());
  std::exit(1);
}

struct Timed {
  double seconds = 0;
  double processor = 0;
};

// One Convert key in a new window, to the box it shows.
Timed ConvertKey(const std::string& export_path, std::size_t records) {
  QString box;
  double seconds = 0;
  QElapsedTimer clock;
  app::qt::SetMessageDialogHook([&](conversion::MessageKind, const QString& text) {
    seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    box = text;
  });
  auto form = std::make_unique<app::qt::TForm1>();
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) Fail("the window was never shown");
  auto* file_box = form->findChild<QLineEdit*>("Edit1");
  if (!file_box) Fail("the window has no File box");
  file_box->setText(QString::fromStdString(export_path));
  file_box->setFocus();
  QApplication::processEvents();
  const double processor_before = bench::ProcessorSeconds();
  clock.start();
  QTest::keyClick(file_box, Qt::Key_C, Qt::AltModifier);
  // A key clicks a button the way the toolkit animates it: the run starts from the loop.
  while (box.isEmpty()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double processor = bench::ProcessorSeconds() - processor_before;
  app::qt::SetMessageDialogHook({});
  const QString expected = QStringLiteral("Conversion completed. %1 items converted.")
                               .arg(static_cast<qulonglong>(records));
  if (box != expected) Fail("the window's run said: " + box.toStdString());
  return {seconds, processor};
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 65537;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  testing_files::TempFolder folder;
  const std::string export_path = folder.File("export.txt");
  {
    std::ofstream out(export_path, std::ios::binary);
    // Task records, one line each: every fourth record the benchmarks make.
    for (std::size_t i = 0; i < records; ++i) {
      out << bench::ExportLine(bench::MakeRecord(4 * i + 3, "\r\n")) << "\r\n";
    }
  }
  ::setenv("HALVORY_USER", "bench", 1);
  if (!groupware::Initialize()) Fail("cannot start the automation layer");

  std::vector<double> store_seconds, null_seconds, store_processor, null_processor;
  for (int run = 0; run < runs; ++run) {
    // The two sides take turns, each first in every other round.
    for (const bool into_store : {run % 2 == 0, run % 2 == 1}) {
      const std::string store = folder.File("store-" + std::to_string(run) + ".db");
      if (into_store) {
        ::setenv("HALVORY_STORE", store.c_str(), 1);
        halvory::RegisterServer();
      } else {
        bench::RegisterNullServer();
      }
      const Timed timed = ConvertKey(export_path, records);
      (into_store ? store_seconds : null_seconds).push_back(timed.seconds);
      (into_store ? store_processor : null_processor).push_back(timed.processor);
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store + suffix);
    }
  }
  halvory::UnregisterServer();
  groupware::Uninitialize();

  const double store = bench::Median(store_seconds);
  const double null = bench::Median(null_seconds);
  bench::Row(
      "window: Convert key to box, into the store (s, median of " + std::to_string(runs) + ")",
      bench::Fixed(store, 3), "<= 1.0", store <= 1.0);
  bench::Row("  records, task records of one line each", std::to_string(records));
  bench::Row("  into a null server (s, median)", bench::Fixed(null, 3));
  bench::Row("  store / null server (ratio)", bench::Fixed(store / null, 2));
  bench::Row("  processor time, store and null server (s, median)",
             bench::Fixed(bench::Median(store_processor), 3) + ", " +
                 bench::Fixed(bench::Median(null_processor), 3));
  bench::Row("  fastest and slowest run into the store (s)",
             bench::Fixed(*std::min_element(store_seconds.begin(), store_seconds.end()), 3) + " " +
                 bench::Fixed(*std::max_element(store_seconds.begin(), store_seconds.end()), 3));
  return 0;
}
