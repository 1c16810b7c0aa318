// Reading speed of the .eml engine: the whole real-world corpus, and one message with a 50 MB
// attachment (the decode path that must not copy more than it needs).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "eml/eml_reader.h"

namespace {

using vantix::mail::Bytes;

std::vector<Bytes> LoadCorpus() {
  std::vector<Bytes> messages;
  std::error_code error;
  for (const auto& folder : std::filesystem::directory_iterator(VANTIX_CORPUS_DIR, error)) {
    if (!folder.is_directory()) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return messages;
}

void BM_ReadCorpus(benchmark::State& state) {
  static const std::vector<Bytes> corpus = LoadCorpus();
  if (corpus.empty()) {
    state.SkipWithError("no corpus found");
    return;
  }
  std::size_t bytes = 0;
  for (const Bytes& message : corpus) bytes += message.size();
  for (auto _ : state) {
    for (const Bytes& message : corpus) {
      try {
        benchmark::DoNotOptimize(vantix::eml::ReadEml(message));
      } catch (const vantix::eml::ReadError&) {
      }
    }
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["messages/s"] = benchmark::Counter(iterations * static_cast<double>(corpus.size()),
                                                    benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(iterations * static_cast<double>(bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadCorpus)->Unit(benchmark::kMillisecond);

Bytes MessageWithAttachment(std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
      "See attachment.\r\n--b\r\nContent-Type: application/octet-stream; name=\"large.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string line;
  for (std::size_t i = 0, quads = size / 3; i < quads; ++i) {
    for (int k = 0; k < 4; ++k) line += kAlphabet[(i * 7 + static_cast<std::size_t>(k) * 13) % 64];
    if (line.size() == 76) {
      text += line + "\r\n";
      line.clear();
    }
  }
  text += line + "\r\n--b--\r\n";
  return Bytes(text.begin(), text.end());
}

void BM_ReadLargeAttachment(benchmark::State& state) {
  static const Bytes message = MessageWithAttachment(50u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(vantix::eml::ReadEml(message));
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(message.size()) / 1e6,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLargeAttachment)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
