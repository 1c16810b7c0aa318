// The mbox reader over 5,000 multipart messages whose boundaries are closed against the same
// messages cut short (their closing boundary line missing, a byte of padding in its place so
// both mailboxes are the same size), and against 20,000 cut short. Each separator is judged by
// the lines at hand, so the cut-short mailbox should take at most 1.5 times the closed one, and
// four times the messages about four times as long.
//
//   build/bench/mbox_separator_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eml/mbox.h"

namespace {

// `count` multipart messages, every one with the boundary "b"; closed or cut short.
std::string Mailbox(int count, bool closed) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text +=
        "From ann@example.org Tue Mar  2 10:15:00 2021\n"
        "From: Ann <ann@example.org>\nSubject: Message " +
        std::to_string(i) +
        "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
        "Content-Type: text/plain\n\n";
    for (int l = 0; l < 20; ++l)
      text += "Line " + std::to_string(l) + " of an ordinary message, with some words in it.\n";
    text += "--b\nContent-Type: text/x-diff; name=\"fix.diff\"\n\n--- a\n+++ b\n-x\n+y\n";
    text += closed ? "--b--\n" : "     \n";
    text += "\n";
  }
  return text;
}

void Read(benchmark::State& state, int count, bool closed) {
  const std::string text = Mailbox(count, closed);
  std::size_t messages = 0;
  for (auto _ : state) {
    vantix::eml::MemoryMboxSource source(text);
    messages = vantix::eml::ReadMboxMessages(source).size();
    benchmark::DoNotOptimize(messages);
  }
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_Closed5000(benchmark::State& state) {
  Read(state, 5000, true);
}
BENCHMARK(BM_Closed5000)->Unit(benchmark::kMillisecond);

void BM_CutShort5000(benchmark::State& state) {
  Read(state, 5000, false);
}
BENCHMARK(BM_CutShort5000)->Unit(benchmark::kMillisecond);

void BM_CutShort20000(benchmark::State& state) {
  Read(state, 20000, false);
}
BENCHMARK(BM_CutShort20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
