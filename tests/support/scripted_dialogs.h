// A scripted answer to the modal seam: records every message box, dialog and page opened, and
// answers from queues the test fills. Nothing is shown and nothing outside the process starts.
#pragma once

#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/dialogs.h"

namespace vantix::test {

class ScriptedDialogs : public app::Dialogs {
 public:
  struct Message {
    QString text;
    app::MessageButtons buttons;
    app::MessageIcon icon;
    QString title;
  };
  struct Request {
    QString title;
    QString text;  // prompt, or the initial folder for the folder picker
    QString defaultText;
  };

  // Answers, taken from the front; an empty queue answers OK / No / cancel.
  std::deque<app::MessageAnswer> messageAnswers;
  std::deque<std::optional<QString>> openAnswers;  // nullopt: the buffer overflows
  std::deque<QString> inputAnswers;
  std::deque<QString> folderAnswers;
  bool openSucceeds = true;

  // What was asked.
  std::vector<Message> messages;
  std::vector<app::FileOpenRequest> openRequests;
  std::vector<Request> inputRequests;
  std::vector<Request> folderRequests;
  std::vector<QString> openedFolders;
  std::vector<QString> openedUrls;
  int pumpCount = 0;

  // Called on every message box and every event pump, so a test can act in the middle of a run.
  std::function<void(const Message&)> onMessage;
  std::function<void()> onPump;

  app::MessageAnswer messageBox(const QString& text, app::MessageButtons buttons,
                                app::MessageIcon icon, const QString& title) override {
    messages.push_back({text, buttons, icon, title});
    if (onMessage) onMessage(messages.back());
    if (!messageAnswers.empty()) {
      auto answer = messageAnswers.front();
      messageAnswers.pop_front();
      return answer;
    }
    return buttons == app::MessageButtons::YesNo ? app::MessageAnswer::No : app::MessageAnswer::Ok;
  }

  QString showOpen(QWidget*, const app::FileOpenRequest& request) override {
    openRequests.push_back(request);
    if (openAnswers.empty()) return QString();
    const bool overflows = !openAnswers.front().has_value();
    QString answer = openAnswers.front().value_or(QString());
    openAnswers.pop_front();
    if (overflows) throw app::FileNameBufferTooSmall();
    return answer;
  }

  QString inputBox(QWidget*, const QString& prompt, const QString& title,
                   const QString& defaultText) override {
    inputRequests.push_back({title, prompt, defaultText});
    return take(inputAnswers);
  }

  QString chooseFolder(QWidget*, const QString& title, const QString& initialFolder) override {
    folderRequests.push_back({title, initialFolder, QString()});
    return take(folderAnswers);
  }

  bool openFolder(const QString& path) override {
    openedFolders.push_back(path);
    return openSucceeds;
  }

  bool openUrl(const QString& url) override {
    openedUrls.push_back(url);
    return openSucceeds;
  }

  void pumpEvents() override {
    ++pumpCount;
    if (onPump) onPump();
  }

  // The line numbers of the error reports shown for one location text, in order.
  QList<int> reportedLines(const QString& location) const {
    QList<int> lines;
    const QString marker = location + QStringLiteral("at line ");
    for (const auto& m : messages) {
      if (m.title != QStringLiteral("Application Error")) continue;
      const qsizetype at = m.text.indexOf(marker);
      if (at >= 0) lines << m.text.mid(at + marker.size()).section(QLatin1Char('\r'), 0, 0).toInt();
    }
    return lines;
  }

  // The texts of all message boxes shown, in order.
  std::vector<QString> messageTexts() const {
    std::vector<QString> texts;
    for (const auto& m : messages) texts.push_back(m.text);
    return texts;
  }

 private:
  static QString take(std::deque<QString>& queue) {
    if (queue.empty()) return QString();
    QString answer = queue.front();
    queue.pop_front();
    return answer;
  }
};

}  // namespace vantix::test
