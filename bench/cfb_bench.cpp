// The compound-file container alone: the same trees written into memory by libgsf (driven as
// the .msg writer drives it) and by the lean writer (src/msg/cfb_writer.*).
//
// Trees: a synthetic typical message (about 40 property streams of 10 to 2,000 bytes, two
// recipients, two attachments with a 50 KB data stream each, the named-property storage), and
// the trees the .msg writer makes of every corpus message (converted once at start-up and read
// back with libgsf's reader). At the end: CPU time per tree of each writer and their ratio.
//
//   cfb_bench [--benchmark_min_time=...]   (VANTIX_CORPUS overrides the corpus folder)
#include <benchmark/benchmark.h>
#include <glib-object.h>
#include <gsf/gsf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "eml/eml_reader.h"
#include "msg/cfb_writer.h"
#include "msg/gsf_ptr.h"
#include "msg/msg_writer.h"

namespace {

namespace fs = std::filesystem;
using vantix::msg::CfbTree;
using vantix::msg::Clsid;
using vantix::msg::GPtr;

// The class identifier written on the root of both writers' trees, so the two outputs carry the
// same root identifier.
constexpr Clsid kMessageClsid = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::int64_t kNow = 1700000000;
// Windows FILETIME counts 100 ns ticks from 1601, which is 11644473600 s before the Unix epoch:
// (1700000000 + 11644473600) × 10^7 = 133444736000000000, the same instant that StampGsf gives
// libgsf.
constexpr std::uint64_t kNowFileTime = (kNow + 11644473600ull) * 10000000ull;
// Streams longer than this go to libgsf in several writes; every stream in Typical() is shorter,
// so each takes one write.
constexpr std::size_t kChunk = 1 << 20;  // the .msg writer's write size

// A tree as a list of entries; an entry's parent comes before it (entry 0 is the root).
struct Tree {
  // One storage or stream. The lean writer walks entries by index and libgsf walks them through
  // children, so both see the same shape.
  struct Entry {
    // Index into Tree::entries. It is always smaller than the entry's own index; the root points
    // at itself.
    std::size_t parent = 0;
    std::string name;
    bool storage = false;
    bool hasClsid = false;
    Clsid clsid{};
    std::string data;
    // Indices of the direct children, in the order Add was called. This is the order in which
    // WriteGsfChildren creates them.
    std::vector<std::size_t> children;
  };
  std::vector<Entry> entries;
  // Sum of all stream data sizes, handed to CfbTree::Reserve with the entry count.
  std::size_t payload = 0;

  Tree() { entries.push_back({0, "Root Entry", true, true, kMessageClsid, {}, {}}); }
  // Appends an entry and returns its index. parent must already exist, which keeps the
  // parent-before-child order that WriteLean depends on.
  std::size_t Add(std::size_t parent, std::string name, bool storage, std::string data = {}) {
    payload += data.size();
    entries.push_back({parent, std::move(name), storage, false, {}, std::move(data), {}});
    entries[parent].children.push_back(entries.size() - 1);
    return entries.size() - 1;
  }
};

// Deterministic, non-constant bytes, so both writers copy real data. For example, i = 1 and seed =
// 1 give (131 + 17) >> 3 = 18.
std::string Filler(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) >> 3);
  return s;
}

std::string PropName(std::uint32_t tag) {
  char buf[32];
  // The tag becomes eight uppercase hex digits; the buffer holds the 12-character prefix plus 8
  // digits and the terminator.
  std::snprintf(buf, sizeof buf, "__substg1.0_%08X", tag);
  return buf;
}

void AddPropertyStreams(Tree& t, std::size_t storage, unsigned count, unsigned seed) {
  for (unsigned i = 0; i < count; ++i) {
    // The upper half is 0x0E00 + seed·97 + i·13, and the lower half alternates 0x102 (even i) and
    // 0x1F (odd i). seed 1, i 0 gives 0x0E610102.
    const std::uint32_t tag = 0x0E000000u + ((seed * 97 + i * 13) << 16) + (i % 2 ? 0x1F : 0x102);
    // Sizes run from 10 to 1999 bytes. i = 0 and seed = 1 give 10 + 53 = 63.
    t.Add(storage, PropName(tag), false, Filler(10 + (i * 379 + seed * 53) % 1990, seed + i));
  }
  // With count 40 this stream is 16 × 52 + 32 = 864 bytes.
  t.Add(storage, "__properties_version1.0", false, Filler(16 * (count + 12) + 32, seed));
}

// The result has 90 entries: the root, the named-property storage with three empty streams, 41
// top-level streams, two recipient storages of 9 streams each, and two attachment storages of 10
// streams plus a 50,000-byte data stream.
Tree Typical() {
  Tree t;
  const std::size_t nameid = t.Add(0, "__nameid_version1.0", true);
  for (const char* name : {"__substg1.0_00020102", "__substg1.0_00030102", "__substg1.0_00040102"})
    t.Add(nameid, name, false);
  AddPropertyStreams(t, 0, 40, 1);
  for (unsigned r = 0; r < 2; ++r) {
    char name[40];
    std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", r);
    AddPropertyStreams(t, t.Add(0, name, true), 8, 10 + r);
  }
  for (unsigned a = 0; a < 2; ++a) {
    char name[40];
    std::snprintf(name, sizeof name, "__attach_version1.0_#%08X", a);
    const std::size_t att = t.Add(0, name, true);
    AddPropertyStreams(t, att, 9, 20 + a);
    t.Add(att, "__substg1.0_37010102", false, Filler(50000, a));
  }
  return t;
}

// ---- Trees of the corpus, as the .msg writer makes them.

void ReadInto(Tree& t, std::size_t parent, GsfInfile* dir) {
  // Mirrors one libgsf directory into t depth first, keeping libgsf's child order.
  const int n = gsf_infile_num_children(dir);
  for (int i = 0; i < n; ++i) {
    GPtr<GsfInput> child(gsf_infile_child_by_index(dir, i));
    const char* name = gsf_infile_name_by_index(dir, i);
    if (!child || !name) continue;
    // An entry counts as a storage only if it is an infile with a non-negative child count.
    // Anything else is read as a stream.
    const bool storage =
        GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0;
    if (storage) {
      const std::size_t id = t.Add(parent, name, true);
      // The identifier is kept only where libgsf reports one, so that WriteGsf and WriteLean set
      // it on the same storages.
      t.entries[id].hasClsid =
          gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child.get()), t.entries[id].clsid.data());
      ReadInto(t, id, GSF_INFILE(child.get()));
    } else {
      std::string data(static_cast<std::size_t>(gsf_input_size(child.get())), '\0');
      // An empty stream gets no read call and stays an empty string.
      if (!data.empty())
        gsf_input_read(child.get(), data.size(), reinterpret_cast<guint8*>(data.data()));
      t.Add(parent, name, false, std::move(data));
    }
  }
}

std::vector<Tree> LoadCorpusTrees() {
  const char* env = std::getenv("VANTIX_CORPUS");
  // A non-empty VANTIX_CORPUS wins over the built-in folder.
  const fs::path dir = env && *env ? fs::path(env) : fs::path(VANTIX_CORPUS_DIR);
  std::vector<fs::path> files;
  std::error_code ec;
  // Iteration errors go to ec instead of throwing. An unreadable folder ends the walk early and
  // yields fewer trees.
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".eml") files.push_back(it->path());
  // Sorted so that every run builds the same trees in the same order.
  std::sort(files.begin(), files.end());
  vantix::msg::EnsureGsfInitialized();
  vantix::msg::WriteOptions opt;
  // A fixed time, so each conversion's tree is the same from run to run.
  opt.now = kNow;
  std::vector<Tree> trees;
  for (const fs::path& file : files) {
    try {
      std::ifstream source(file, std::ios::binary);
      const std::string eml{std::istreambuf_iterator<char>(source),
                            std::istreambuf_iterator<char>()};
      const std::string bytes = vantix::msg::WriteMsgBytes(
          vantix::eml::ReadEml(
              std::span(reinterpret_cast<const std::uint8_t*>(eml.data()), eml.size())),
          opt);
      // Passing FALSE leaves ownership of the buffer with bytes, which is destroyed after in and
      // root at the end of this iteration.
      GPtr<GsfInput> in(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                             static_cast<gsf_off_t>(bytes.size()), FALSE));
      GPtr<GsfInfile> root(gsf_infile_msole_new(in.get(), nullptr));
      if (!root) continue;
      Tree t;
      ReadInto(t, 0, root.get());
      trees.push_back(std::move(t));
    } catch (const std::exception&) {
      // Messages the converter refuses are not part of this measurement.
    }
  }
  return trees;
}

const std::vector<Tree>& CorpusTrees() {
  // Loaded once, on the first corpus benchmark's call and before its timing loop, then shared by
  // both corpus benchmarks.
  static const std::vector<Tree> trees = LoadCorpusTrees();
  return trees;
}

// ---- The two writers.

void StampGsf(GsfOutput* storage) {
  // Gives each libgsf storage the same time as kNowFileTime gives the lean writer's storages.
  GDateTime* when = g_date_time_new_from_unix_utc(kNow);
  gsf_output_set_modtime(storage, when);
  g_date_time_unref(when);
}

void WriteGsfChildren(const Tree& t, std::size_t dir, GsfOutfile* out) {
  for (std::size_t id : t.entries[dir].children) {
    const Tree::Entry& e = t.entries[id];
    if (e.storage) {
      // Each child storage is filled and closed before its next sibling is opened.
      GPtr<GsfOutfile> child(GSF_OUTFILE(gsf_outfile_new_child(out, e.name.c_str(), TRUE)));
      StampGsf(GSF_OUTPUT(child.get()));
      if (e.hasClsid)
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(child.get()), e.clsid.data());
      WriteGsfChildren(t, id, child.get());
      gsf_output_close(GSF_OUTPUT(child.get()));
    } else {
      GPtr<GsfOutput> s(gsf_outfile_new_child(out, e.name.c_str(), FALSE));
      // An empty stream makes no write calls and is only closed.
      for (std::size_t done = 0; done < e.data.size();) {
        const std::size_t n = std::min(kChunk, e.data.size() - done);
        gsf_output_write(s.get(), n, reinterpret_cast<const guint8*>(e.data.data() + done));
        done += n;
      }
      gsf_output_close(s.get());
    }
  }
}

std::size_t WriteGsf(const Tree& t) {
  GPtr<GsfOutput> sink(gsf_output_memory_new());
  {
    // 512-byte big blocks and 64-byte small blocks.
    GPtr<GsfOutfile> root(gsf_outfile_msole_new_full(sink.get(), 512, 64));
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root.get()), kMessageClsid.data());
    StampGsf(GSF_OUTPUT(root.get()));
    WriteGsfChildren(t, 0, root.get());
    // The inner scope closes and releases root before the memory sink's bytes are read.
    gsf_output_close(GSF_OUTPUT(root.get()));
  }
  // Keeps the compiler from dropping the written bytes as unused.
  benchmark::DoNotOptimize(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get())));
  return static_cast<std::size_t>(gsf_output_size(sink.get()));
}

std::size_t WriteLean(const Tree& t, std::vector<std::uint8_t>& out) {
  CfbTree tree;
  // Pre-sizing from the entry count and payload, so allocation growth is not measured.
  tree.Reserve(t.entries.size(), t.payload);
  tree.SetClsid(CfbTree::kRoot, kMessageClsid);
  tree.SetModifiedTime(CfbTree::kRoot, kNowFileTime);
  // Maps a Tree index to the lean writer's node. Entry 0 keeps kRoot, and each later entry finds
  // its parent's node already filled in.
  std::vector<CfbTree::NodeId> ids(t.entries.size(), CfbTree::kRoot);
  for (std::size_t i = 1; i < t.entries.size(); ++i) {
    const Tree::Entry& e = t.entries[i];
    if (e.storage) {
      ids[i] = tree.AddStorage(ids[e.parent], e.name);
      // Only storages get a time, as in WriteGsfChildren.
      tree.SetModifiedTime(ids[i], kNowFileTime);
      if (e.hasClsid) tree.SetClsid(ids[i], e.clsid);
    } else {
      ids[i] = tree.AddStream(ids[e.parent], e.name, e.data);
    }
  }
  tree.SerializeTo(out);
  benchmark::DoNotOptimize(out.data());
  return out.size();
}

void Counters(benchmark::State& state, std::size_t trees, std::size_t bytes) {
  // "trees" is what RatioReporter divides by to get time per tree.
  state.counters["trees"] = static_cast<double>(trees);
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_TypicalGsf(benchmark::State& state) {
  // libgsf is set up before the timed loop, so its one-off start-up cost stays out of the figure.
  vantix::msg::EnsureGsfInitialized();
  const Tree t = Typical();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = WriteGsf(t);
  Counters(state, 1, bytes);
}
BENCHMARK(BM_TypicalGsf)->Unit(benchmark::kMicrosecond);

void BM_TypicalLean(benchmark::State& state) {
  const Tree t = Typical();
  std::vector<std::uint8_t> out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    out = {};  // a fresh buffer each time, as a real write would have
    bytes = WriteLean(t, out);
  }
  Counters(state, 1, bytes);
}
BENCHMARK(BM_TypicalLean)->Unit(benchmark::kMicrosecond);

void BM_CorpusGsf(benchmark::State& state) {
  // The first call converts the whole corpus here, outside the timed loop.
  const std::vector<Tree>& trees = CorpusTrees();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const Tree& t : trees) bytes += WriteGsf(t);
  }
  Counters(state, trees.size(), bytes);
}
BENCHMARK(BM_CorpusGsf)->Unit(benchmark::kMillisecond);

void BM_CorpusLean(benchmark::State& state) {
  const std::vector<Tree>& trees = CorpusTrees();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const Tree& t : trees) {
      // A new buffer per tree, as in BM_TypicalLean.
      std::vector<std::uint8_t> out;
      bytes += WriteLean(t, out);
    }
  }
  Counters(state, trees.size(), bytes);
}
BENCHMARK(BM_CorpusLean)->Unit(benchmark::kMillisecond);

// Prints as usual, and remembers time per iteration and trees per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Divides each iteration run's CPU time by its iterations and by its "trees" counter, which
  // counts as 1 if absent. For example, 0.12 s over 1 iteration of 60 trees gives 0.002 s per
  // tree.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const auto trees = run.counters.find("trees");
      const double n = trees == run.counters.end() ? 1.0 : trees->second.value;
      // CPU time: the machine may be shared; the best of several repetitions counts.
      const double t =
          run.cpu_accumulated_time / static_cast<double>(run.iterations) / (n > 0 ? n : 1.0);
      // Keyed by function name, so repetitions of one benchmark share an entry and the smallest
      // time stays.
      const auto [it, added] = perTree_.emplace(run.run_name.function_name, t);
      if (!added) it->second = std::min(it->second, t);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints a row only when both writers of a set have a positive time, turning seconds into
  // microseconds.
  void PrintRatios() const {
    std::printf("\nCPU time per tree (us): libgsf, lean writer, libgsf / lean\n");
    for (const char* set : {"Typical", "Corpus"}) {
      const double gsf = Get(std::string("BM_") + set + "Gsf");
      const double lean = Get(std::string("BM_") + set + "Lean");
      if (gsf > 0 && lean > 0)
        std::printf("  %-8s %10.1f %10.1f %8.1fx\n", set, gsf * 1e6, lean * 1e6, gsf / lean);
    }
  }

 private:
  double Get(const std::string& name) const {
    const auto it = perTree_.find(name);
    // 0 for a benchmark that never ran, or was filtered out or skipped, which suppresses its row.
    return it == perTree_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> perTree_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Leftover command-line arguments end the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed after every benchmark has reported, so perTree_ holds the final minimums.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
