#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>

#include "platform/native_path.h"
#include "platform/read_file.h"

namespace vantix::test {

namespace {
std::filesystem::path fromEnv(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::filesystem::path(value) : fallback;
}
}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("vantix-test-" + std::to_string(gen() % 1000000000ULL));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so that permission tests do not leave debris behind.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative,
                                     const std::string& content) const {
  auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target;
}

std::filesystem::path sourceDir() {
  return fromEnv("VANTIX_SOURCE_DIR", VANTIX_SOURCE_FALLBACK);
}
std::filesystem::path corpusDir() {
  return fromEnv("VANTIX_CORPUS", sourceDir() / "../shared/corpus");
}
std::filesystem::path binDir() {
  return fromEnv("VANTIX_BIN_DIR", VANTIX_BIN_FALLBACK);
}
std::filesystem::path fixture(const std::string& relative) {
  return sourceDir() / "tests/data" / relative;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

mail::Message readEmlFile(const std::filesystem::path& path, const eml::ReadOptions& options) {
  const platform::FileBytes bytes =
      platform::ReadRegularFile(platform::DecodePath(QByteArray::fromStdString(path.native())));
  return eml::ReadEml(std::span<const std::uint8_t>(bytes), options);
}

}  // namespace vantix::test

#include "core/outlook.h"
#include "support/form_fixture.h"

std::function<std::unique_ptr<vantix::convert::OutlookApplication>()>
vantix::test::FormFixture::defaultFactory() {
  return vantix::convert::DefaultOutlookFactory();
}
