#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tavenly {

// Counts work a component has handed to threads it does not own (pool tasks, sessions on the
// shared runtime), so that its destructor can wait until none of that work still refers to it.
class WaitGroup {
 public:
  // Internal state shared with the tokens, which may outlive the group.
  class State {
   public:
    void add() {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    void done() {
      std::lock_guard lock(mutex_);
      if (--count_ == 0) idle_.notify_all();
    }
    void wait() {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [this] { return count_ == 0; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable idle_;
    size_t count_ = 0;
  };

  // Held by one piece of work; the group waits until every token is gone. Copies count once each.
  class Token {
   public:
    Token() = default;
    explicit Token(std::shared_ptr<WaitGroup::State> state) : state_(std::move(state)) {
      if (state_) state_->add();
    }
    Token(const Token& other) : Token(other.state_) {}
    Token(Token&& other) noexcept = default;
    Token& operator=(Token other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Token() {
      if (state_) state_->done();
    }

   private:
    std::shared_ptr<WaitGroup::State> state_;
  };

  WaitGroup() : state_(std::make_shared<State>()) {}

  // Returns a token counting one more piece of work.
  Token token() const { return Token(state_); }

  // Waits until no token is left. Never call it from work that holds a token.
  void wait() const { state_->wait(); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavenly
