// QtTest checks of a written .msg through the independent readers.
#pragma once

#include <QFileInfo>
#include <QJsonObject>
#include <QString>
#include <QtTest>

#include "support/msg_readers.h"

namespace vantix::test {

// The subject as olefile and msgconvert read it from the .msg.
inline void verifySubject(const QString& path, const QString& subject) {
  QVERIFY2(QFileInfo(path).isFile(), qPrintable(path + " was not written"));
  const QJsonObject dump = OleDump(path.toStdString());
  QCOMPARE(OleProp(dump.value("message").toObject(), "0037001F").toString(), subject);
  const auto eml = ParseEml(MsgConvert(path.toStdString()));
  QCOMPARE(QString::fromStdString(eml.subject), subject);
}

}  // namespace vantix::test
