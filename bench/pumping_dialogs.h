// The window's own event pumping with nothing modal ever shown: an error report is printed and
// counted, and every chance to process events is counted with the longest stretch between two.
#pragma once

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

#include "app/qt_dialogs.h"

class PumpingDialogs : public vantix::app::QtDialogs {
 public:
  vantix::app::MessageAnswer messageBox(const QString& text, vantix::app::MessageButtons,
                                        vantix::app::MessageIcon, const QString&) override {
    ++reports;
    std::fprintf(stderr, "report: %s\n", qPrintable(text));
    return vantix::app::MessageAnswer::Ok;
  }
  void pumpEvents() override {
    ++pumps;
    if (sinceCall.isValid()) longestGapMs = std::max(longestGapMs, sinceCall.elapsed());
    sinceCall.start();
    QtDialogs::pumpEvents();
  }
  long reports = 0;
  long pumps = 0;
  qint64 longestGapMs = 0;
  QElapsedTimer sinceCall;  // invalidate it where a stretch should not count
};
