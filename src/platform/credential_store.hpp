// The operating system's credential store: one secret per (service, user name).
//
// Callers see the texts the front end shows. The limits below are those of the strictest
// store we sit on, kept everywhere so a secret saved on one system fits on every other.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::platform {

inline constexpr std::string_view kNoCredentialText = "No matching entry found in secure storage";
inline constexpr std::string_view kCredentialNotUtf8Text = "Data is not UTF-8 encoded";
inline constexpr std::string_view kCredentialUnavailablePrefix =
    "Couldn't access platform secure storage: ";
inline constexpr std::string_view kCredentialFailurePrefix = "Platform secure storage failure: ";

inline constexpr std::size_t kMaxCredentialUserBytes = 513;
inline constexpr std::size_t kMaxCredentialSecretUtf16Units = 1280;

struct CredentialError {
    enum class Kind {
        NoEntry,      // nothing stored under that service and user
        NotUtf8,      // a stored secret that is not UTF-8 text
        Unavailable,  // no store to talk to, or it is locked
        TooLong,      // a user name or secret over the limits
        Failure,      // anything else the store reports
    };
    Kind kind;
    std::string text;
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// "Attribute 'user' is longer than platform limit of 513 chars"
std::string credential_limit_text(std::string_view attribute, std::size_t limit);
// The secret's length in UTF-16 code units.
std::size_t utf16_length(std::string_view utf8);
std::optional<CredentialError> check_credential_user(std::string_view user);
std::optional<CredentialError> check_credential_secret(std::string_view secret);

// The three calls on one entry. Every call first checks the limits, then asks the store.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    CredentialResult<void> set_secret(std::string_view service, std::string_view user,
                                      std::string_view secret);
    CredentialResult<std::string> get_secret(std::string_view service, std::string_view user);
    CredentialResult<void> delete_secret(std::string_view service, std::string_view user);

  protected:
    virtual CredentialResult<void> store(std::string_view service, std::string_view user,
                                         std::string_view secret) = 0;
    // The stored bytes, checked as UTF-8 by the caller.
    virtual CredentialResult<std::string> lookup(std::string_view service,
                                                 std::string_view user) = 0;
    virtual CredentialResult<void> clear(std::string_view service, std::string_view user) = 0;
};

// The store of this system: the Secret Service (libsecret) on Linux. Safe to call from any
// thread.
CredentialStore& system_credential_store();

}  // namespace vorla::platform
