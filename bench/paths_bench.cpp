// Path helpers on typical and long paths.
#include <benchmark/benchmark.h>

#include "core/paths.h"

namespace {

void BM_CollapseBackslashes(benchmark::State& state) {
  const QString path =
      QStringLiteral("/home/user//Mail//2021//archive///a.eml").repeated(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(vantix::convert::CollapseBackslashes(path));
}
BENCHMARK(BM_CollapseBackslashes)->Arg(1)->Arg(64);

void BM_OutputPath(benchmark::State& state) {
  using namespace vantix::convert;
  const QString source = QStringLiteral("/home/user/Mail/2021/Note.2021.eml");
  for (auto _ : state)
    benchmark::DoNotOptimize(CollapseBackslashes(FolderOfPath(source) + kSeparatorText +
                                                 StripExtension(FileNameOfPath(source)) + ".msg"));
}
BENCHMARK(BM_OutputPath);

}  // namespace

BENCHMARK_MAIN();
