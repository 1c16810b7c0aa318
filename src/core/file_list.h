// The file list's operations. Positions are counted from 1, as the handlers count them. The list
// keeps no copy of its entries: an implementation stores them where they are shown (the window's
// list control), so the entries and what the user sees can never disagree.
#pragma once

#include <QString>

namespace vantix::filelist {

class FileList {
 public:
  virtual ~FileList() = default;

  // Appends an entry with the text only: no normalising, no duplicate or existence test.
  virtual void Append(const QString& path) = 0;
  virtual int Count() const = 0;
  // Entry text at a 1-based position; throws core::Failure for a position outside the list.
  virtual QString Text(int position) const = 0;
  virtual void SetText(int position, const QString& text) = 0;
  // Removes the entry at a 1-based position; later entries move up by one.
  virtual void Remove(int position) = 0;
  virtual void Clear() = 0;
  // The 1-based position of the selected entry, or 0 when none is selected.
  virtual int SelectedPosition() const = 0;
  virtual void Select(int position) = 0;
};

// The failure a position outside the list raises.
[[noreturn]] void ThrowOutOfBounds();

// True when the text of some entry equals path exactly (case-sensitive, no trimming).
bool ListContains(const FileList& list, const QString& path);

}  // namespace vantix::filelist
