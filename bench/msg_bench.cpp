// Speed of the .msg writer: a typical mail, a mail with a 50 MB attachment (with the process's
// peak memory as a counter), and RTF compression of an HTML body.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mail/message.h"
#include "msg/msg_writer.h"
#include "msg/rtf.h"

namespace {

namespace fs = std::filesystem;
using vantix::mail::Address;
using vantix::mail::Attachment;
using vantix::mail::Bytes;
using vantix::mail::Message;

fs::path BenchFolder() {
  const fs::path dir =
      fs::temp_directory_path() / ("vantix-msg-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

std::string SampleHtml(std::size_t paragraphs) {
  std::string html = "<html><head><style>p{font-family:Arial}</style></head><body>";
  for (std::size_t i = 0; i < paragraphs; ++i)
    html += "<p>Paragraph " + std::to_string(i) +
            ": the quarterly figures are attached &amp; summarised below.<br>Regards</p>\n";
  return html + "</body></html>";
}

Message Typical() {
  Message m;
  m.subject = "RE: Quarterly figures";
  m.from = Address{"Alice Example", "alice@example.com"};
  m.to = {{"Bob Builder", "bob@example.org"}, {"", "carol@example.net"}};
  m.cc = {{"Dave", "dave@example.org"}};
  m.date = 1700000000;
  m.messageId = "abc.123@example.com";
  m.transportHeaders = "From: Alice Example <alice@example.com>\r\nTo: bob@example.org\r\n";
  m.textBody = "Hello Bob,\n\nthe figures are attached.\n";
  m.htmlBody = SampleHtml(60);
  Attachment a;
  a.fileName = "figures.xlsx";
  a.mimeType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  a.data = std::make_shared<const Bytes>(40000, static_cast<std::uint8_t>(7));
  m.attachments.push_back(a);
  return m;
}

void BM_WriteTypicalMessage(benchmark::State& state) {
  const Message m = Typical();
  const fs::path target = BenchFolder() / "typical.msg";
  for (auto _ : state) vantix::msg::WriteMsgFile(m, target);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(target)));
  fs::remove_all(target.parent_path());
}
BENCHMARK(BM_WriteTypicalMessage)->Unit(benchmark::kMillisecond);

void BM_Write50MbAttachment(benchmark::State& state) {
  Message m = Typical();
  auto big = std::make_shared<Bytes>(50u << 20);
  for (std::size_t i = 0; i < big->size(); ++i) (*big)[i] = static_cast<std::uint8_t>(i * 31 >> 7);
  Attachment a;
  a.fileName = "video.mp4";
  a.mimeType = "video/mp4";
  a.data = big;
  m.attachments.push_back(a);
  const fs::path target = BenchFolder() / "big.msg";
  for (auto _ : state) vantix::msg::WriteMsgFile(m, target);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(target)));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Peak resident memory of the whole run, against the 50 MB the message itself holds.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["message_MiB"] = static_cast<double>(big->size()) / (1024.0 * 1024.0);
  fs::remove_all(target.parent_path());
}
BENCHMARK(BM_Write50MbAttachment)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CompressHtmlRtf(benchmark::State& state) {
  const std::string rtf =
      vantix::msg::RtfFromHtml(SampleHtml(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(vantix::msg::CompressRtf(rtf));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rtf.size()));
}
BENCHMARK(BM_CompressHtmlRtf)->Arg(50)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
