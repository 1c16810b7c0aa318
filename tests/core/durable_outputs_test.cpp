// The files of a run reach the disk together: one flush per file system that received any,
// none for a run that wrote nothing, and a failure described with its folder.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "core/durable_outputs.h"
#include "support/qt_files.h"
#include "support/test_support.h"

namespace {

using vantix::test::q;

TEST(DurableOutputs, WrittenFilesShareOneFlushPerFileSystem) {
  vantix::test::TempDir tmp;
  const QStringList written{q(tmp.write("out/a.msg", "x")), q(tmp.write("out/b.msg", "x")),
                            q(tmp.write("out/sub/c.msg", "x")), q(tmp.write("other/d.msg", "x"))};
  QStringList flushed;
  auto flush = [&](const QString& folder) {
    flushed << folder;
    return QString();
  };
  EXPECT_FALSE(vantix::convert::MakeWrittenFilesDurable(written, flush));
  ASSERT_EQ(flushed.size(), 1);
  EXPECT_TRUE(flushed.front().startsWith(q(tmp.path()))) << flushed.front().toStdString();

  flushed.clear();
  EXPECT_FALSE(vantix::convert::MakeWrittenFilesDurable({}, flush));
  EXPECT_TRUE(flushed.isEmpty()) << "a run that wrote nothing flushes nothing";

  const auto failure = vantix::convert::MakeWrittenFilesDurable(
      written, [](const QString&) { return QStringLiteral("input/output error"); });
  ASSERT_TRUE(failure);
  const QString text = vantix::convert::DescribeFlushFailure(*failure);
  EXPECT_TRUE(text.contains(failure->folder) && text.contains("input/output error"))
      << text.toStdString();
}

}  // namespace
