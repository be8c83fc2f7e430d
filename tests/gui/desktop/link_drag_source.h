#pragma once

#include <string>
#include <thread>

namespace tavenly::testing {

// A small window of another program, shown at (x, y), from which a link can be dragged as from a
// browser's address bar or a mail: it offers `uri` as text/uri-list and as text. Its GTK loop runs
// on a thread of its own; only one may exist per process.
class LinkDragSource {
 public:
  LinkDragSource(std::string uri, int x, int y);
  ~LinkDragSource();
  LinkDragSource(const LinkDragSource&) = delete;
  LinkDragSource& operator=(const LinkDragSource&) = delete;

  // Whether the window is shown (false when GTK could not start).
  bool shown() const { return shown_; }

  // Whether a drop target asked for the link's data.
  bool dataTaken() const { return dataTaken_; }

  static constexpr int kWidth = 120;
  static constexpr int kHeight = 60;

 private:
  std::string uri_;
  bool shown_ = false;
  volatile bool dataTaken_ = false;
  std::thread thread_;
};

}  // namespace tavenly::testing
