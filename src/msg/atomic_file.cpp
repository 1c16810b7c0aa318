#include "msg/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mail/output_file.h"
#include "msg/temp_files.h"

namespace vantix::msg {

std::string Reason(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "the disk is read-only";
    case ENOENT:
      return "the folder does not exist";
    case ENOTDIR:
      return "a part of the path is not a folder";
    case EISDIR:
      return "a folder of that name exists";
    case ENAMETOOLONG:
      return "the name is too long";
    case EFBIG:
      return "the file would be larger than the file size limit allows";
    case EIO:
      return "input/output error";
    default:
      return std::strerror(err);
  }
}

void Fail(const std::filesystem::path& target, const std::string& reason) {
  throw WriteError("Cannot save \"" + target.string() + "\": " + reason);
}

void SinkWrite(void* cookie, const std::uint8_t* buf, std::size_t n) {
  auto* s = static_cast<FdSink*>(cookie);
  if (s->limit && s->size + n > *s->limit) {
    s->error = ENOSPC;
    throw WriteError("the disk is full");
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(s->fd, buf + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      s->error = errno;
      throw WriteError(std::strerror(s->error));
    }
    done += static_cast<std::size_t>(r);
  }
  s->size += n;
}

std::filesystem::path TargetFolder(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") Fail(target, "the path names no file");
  return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

void SaveAtomically(const std::filesystem::path& dir, const std::filesystem::path& target,
                    const WriteOptions& opt, const std::function<void(FdSink&)>& write) {
  (void)dir;  // the temporary file goes beside the target, in this folder
  // What is at the target comes from the caller's look when it has one. A missing folder, or a
  // part of the path that is no folder, is reported by the creation of the temporary file.
  mail::OutputFile::CommitRules rules;
  rules.newFileMode = opt.newFileMode;
  rules.flush = opt.flushBeforeReplace;
  rules.mayReplace = opt.mayReplace;
  if (opt.targetSeen) {
    rules.seen =
        opt.targetSeen->regularFile
            ? std::optional<mail::FoundFile>(mail::FoundFile{
                  opt.targetSeen->device, opt.targetSeen->inode, opt.targetSeen->mode, true})
            : std::nullopt;
  } else {
    rules.seen = mail::LookAt(target);
  }
  const std::optional<mail::FoundFile>& seen = *rules.seen;
  const bool replacing = seen && seen->regular;
  try {
    mail::OutputFile out(target);
    FdSink state;
    state.fd = out.fd();
    state.limit = opt.sizeLimit;
    try {
      write(state);
    } catch (const WriteError& e) {
      Fail(target, state.error ? Reason(state.error) : e.what());
    }
    // A replacing file waits for the batch's one flush when the caller batches them: it stays
    // locked under its temporary name, so no cleanup takes it for abandoned meanwhile.
    if (replacing && opt.deferReplacement) {
      const mail::OutputFile::Waiting waiting = out.Park(rules, *seen);
      const PendingReplacement pending{waiting.temp, waiting.target, waiting.slot, state.size,
                                       waiting.fd};
      try {
        opt.deferReplacement(pending);
      } catch (...) {
        AbandonReplacement(pending);
        throw;
      }
      return;
    }
    // A new file waits for the run's one flush at its end; an older file goes only once the new
    // bytes are on the disk.
    out.Commit(rules);
  } catch (const mail::OutputError& e) {
    Fail(target, e.err() ? Reason(e.err()) : e.what());
  }
}

void FinishReplacement(const PendingReplacement& pending) {
  try {
    mail::OutputFile::Finish({pending.temp, pending.target, pending.fd, pending.slot});
  } catch (const mail::OutputError& e) {
    Fail(pending.target, Reason(e.err()));
  }
}

void AbandonReplacement(const PendingReplacement& pending) noexcept {
  mail::OutputFile::Abandon({pending.temp, pending.target, pending.fd, pending.slot});
}

WriteError ReplacementFailure(const PendingReplacement& pending, const std::string& reason) {
  return WriteError("Cannot save \"" + pending.target.string() + "\": " + reason);
}

}  // namespace vantix::msg
