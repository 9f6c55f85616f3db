// One running window per profile: the first start owns an application id on the session bus,
// a later start with the same profile asks that one to raise its window and ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GApplication GApplication;

namespace vorla::shell {

// A valid application id for a profile folder: the same folder gives the same id.
std::string application_id_for_profile(std::string_view profile_dir);

class SingleInstance {
  public:
    enum class Role { first, raised_other };

    // `on_raise` runs on the main loop whenever a later start asks for the window. Without a
    // session bus the start is treated as the first (it cannot be told apart).
    // `patience`: how long a running one may take to end before it is asked to raise its
    // window instead (test runs start a new window while the old one is still exiting).
    static std::unique_ptr<SingleInstance> claim(const std::string& app_id,
                                                 std::function<void()> on_raise,
                                                 std::chrono::milliseconds patience = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }

    // Gives the profile's name on the bus up and waits (briefly) until the bus has it: from
    // then on a new start opens a window of its own instead of asking this process to raise
    // one. Raise requests no longer run. Safe to call more than once.
    void release();

  private:
    SingleInstance() = default;
    GApplication* app_ = nullptr;
    std::string app_id_;
    Role role_ = Role::first;
    std::function<void()> on_raise_;
};

}  // namespace vorla::shell
