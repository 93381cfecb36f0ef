// server_reply.h: ServerReply<T>, what an update-server operation hands back: the value the
// server answered with (which may be "none": no version, no rows) or the failure of the request.
// The two are apart by type, so no caller can take a failed request for an empty answer.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "common/error.h"

namespace lumetra {

template <typename T>
class [[nodiscard]] ServerReply {
 public:
  static ServerReply answered(T value) { return ServerReply(std::move(value)); }
  // `why` is the line a caller shows: which request failed and the reason.
  static ServerReply failed(std::string why) { return ServerReply(Failed{std::move(why)}); }

  bool ok() const { return std::holds_alternative<T>(state_); }
  // The answer. Asked of a failed request it raises the failure's line, so a caller that did
  // not look still stops instead of going on with an empty value.
  const T& value() const& {
    if (!ok()) throw Error(failure());
    return std::get<T>(state_);
  }
  T value() && {
    if (!ok()) throw Error(failure());
    return std::get<T>(std::move(state_));
  }
  // Empty for an answered request.
  const std::string& failure() const {
    static const std::string none;
    return ok() ? none : std::get<Failed>(state_).why;
  }

 private:
  struct Failed {
    std::string why;
  };
  explicit ServerReply(T value) : state_(std::move(value)) {}
  explicit ServerReply(Failed failed) : state_(std::move(failed)) {}

  std::variant<T, Failed> state_;
};

}  // namespace lumetra
