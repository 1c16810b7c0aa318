// GoogleTest checks of a written .msg through the independent readers.
#pragma once

#include <gtest/gtest.h>

#include <QJsonObject>
#include <filesystem>
#include <string>

#include "support/msg_readers.h"

namespace vantix::test {

// The .msg opens in olefile and msgconvert and carries `subject`; when `body` is given, the text
// body msgconvert reads holds it.
inline void ExpectReadable(const std::filesystem::path& msg, const std::string& subject,
                           const std::string& body = {}) {
  SCOPED_TRACE(msg.string());
  ASSERT_TRUE(std::filesystem::is_regular_file(msg));
  const QJsonObject dump = OleDump(msg);
  EXPECT_EQ(OleProp(dump.value("message").toObject(), "0037001F").toString().toStdString(),
            subject);
  const EmlView eml = ParseEml(MsgConvert(msg));
  EXPECT_EQ(eml.subject, subject);
  if (!body.empty()) {
    EXPECT_NE(eml.text.find(body), std::string::npos) << eml.text;
  }
}

}  // namespace vantix::test
