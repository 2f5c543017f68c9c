// The machine's picture hand-off.
#include "platform/core/display.h"

namespace pc {

Frame Display::current() const {
  if (source_ && source_->active()) return source_->scanout();
  if (text_) return text_();
  return Frame{};
}

std::function<Frame()> Display::current_later() const {
  if (source_ && source_->active()) return source_->scanout_later();
  // Without an active source, the text console is drawn now and the copy is captured. The returned
  // function then draws nothing and touches no console state when it runs later.
  return [f = text_ ? text_() : Frame{}] { return f; };
}

std::pair<int, int> Display::current_size() const {
  if (source_ && source_->active()) return source_->picture_size();
  if (text_size_) return text_size_();
  // This is the last resort: the whole picture is drawn just to read its size.
  const Frame f = current();
  return {f.width, f.height};
}

void Display::present() {
  ++presents_;
  for (auto& l : listeners_) l(presents_);
}

}  // namespace pc
