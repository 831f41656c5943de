// Sets or unsets one environment variable of this process and puts the old value back at the
// end of scope. Names and values are native text: wide on Windows, UTF-8 elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace restarter_test {

class ScopedEnvironment {
public:
    using Text = std::filesystem::path::string_type;

    // Only saves the current value; set() and unset() change it.
    explicit ScopedEnvironment(Text name) : name_(std::move(name)), saved_(read(name_)) {}
    ScopedEnvironment(Text name, const std::optional<Text>& value)
        : ScopedEnvironment(std::move(name)) {
        apply(value);
    }
    ~ScopedEnvironment() { apply(saved_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const Text& value) const { apply(value); }
    void unset() const { apply(std::nullopt); }

private:
#ifdef _WIN32
    static std::optional<Text> read(const Text& name) {
        Text value(32768, L'\0');
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        value.resize(length);
        return value;
    }
    void apply(const std::optional<Text>& value) const {
        SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
    }
#else
    static std::optional<Text> read(const Text& name) {
        const char* value = std::getenv(name.c_str());
        return value != nullptr ? std::optional<Text>(value) : std::nullopt;
    }
    void apply(const std::optional<Text>& value) const {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
#endif

    Text name_;
    std::optional<Text> saved_;
};

} // namespace restarter_test
