// The file list's operations, over the list control that is its only store.
// Positions are counted from 1, as the handlers count them.
#pragma once

#include <QString>

namespace vantix::filelist {

class ListView;

class FileList {
 public:
  explicit FileList(ListView& view) : view_(view) {}

  // Appends an entry with the text only: no normalising, no duplicate or existence test.
  void Append(const QString& path);
  int Count() const;
  // Entry text at a 1-based position; throws StepFailure for a position outside the list.
  QString Text(int position) const;
  void SetText(int position, const QString& text);
  // Removes the entry at a 1-based position; later entries move up by one.
  void Remove(int position);
  void Clear();
  // The 1-based position of the selected entry, or 0 when none is selected.
  int SelectedPosition() const;
  void Select(int position);
  ListView& View() const { return view_; }

 private:
  ListView& view_;
};

// True when the text of some entry equals path exactly (case-sensitive, no trimming).
bool ListContains(const FileList& list, const QString& path);

}  // namespace vantix::filelist
