// The Host of a Windows machine. Text crosses this seam as UTF-8 and is UTF-16 inside, so every
// Windows call here is the wide one.
#include "platform/host.hpp"

#include "platform/windows_text.hpp"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

// native() is the wide form of the path, so the text does not pass through the process's narrow
// code page, where characters could be lost.
std::string utf8_text(const fs::path& path) {
    return narrow(path.native());
}

// The system's own wording for an error code.
std::string describe(DWORD code) {
    // The fallback keeps a message from ending right after its colon: a code 5000 without a text
    // gives "error 5000".
    std::string text = system_error_text(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

// Owns one handle and closes it on destruction. Copying is deleted because two owners would close
// the same handle twice. Null and INVALID_HANDLE_VALUE both count as holding nothing, since
// CreateFileW() reports failure with the latter and other calls use null.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Owns one open registry key. out() lends the address of the member to the function that opens the
// key, so it is meant to be filled once: a second key written there would replace the first
// without closing it.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

constexpr const char* CURRENT_USER_NAME = "HKEY_CURRENT_USER\\";

// Opens `key` of `hive` in `view` for reading; false when it cannot be opened.
bool open_for_reading(RegistryHive hive, RegistryView view, const std::string& key,
                      RegistryKey& opened) {
    HKEY root = hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // Default adds neither flag, which leaves the choice of view to Windows; the flags let a
    // 32-bit program reach the 64-bit keys and the other way round.
    REGSAM access = KEY_READ;
    if (view == RegistryView::Bits64) {
        access |= KEY_WOW64_64KEY;
    } else if (view == RegistryView::Bits32) {
        access |= KEY_WOW64_32KEY;
    }
    return RegOpenKeyExW(root, widen(key).c_str(), 0, access, opened.out()) == ERROR_SUCCESS;
}

// Lets registry_delete_value() treat something already gone as done, while other failures, such as
// a refused access, are still reported.
bool is_missing(LSTATUS status) {
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

// The environment variable by its wide name; absent when unset. Names match without regard to
// case, as Windows itself compares them.
std::optional<std::wstring> wide_environment_variable(const std::wstring& name) {
    // Windows keeps hidden entries with names such as "=C:" for the current folder of each drive;
    // refusing '=' leaves them out of reach.
    if (name.empty() || name.find(L'=') != std::wstring::npos) {
        return std::nullopt;
    }
    // With room the call returns the length without the terminator, otherwise the size needed
    // including it. A value of 64 characters returns 65 on the first round; the buffer grows to
    // 65, and the second round returns 64, which is below the size and so complete. Looping also
    // copes with a value that grows between two calls.
    std::wstring value(64, L'\0');
    while (true) {
        // A variable set to an empty value returns 0 just like a failure. Clearing the last error
        // first keeps a stale ERROR_ENVVAR_NOT_FOUND from making such a variable look unset.
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length); // too small: `length` counts the terminator as well
    }
}

// How the C runtime's and CommandLineToArgvW's parser read one argument back: quotes only when
// needed, and backslashes doubled exactly where they precede a quote.
void append_argument(std::wstring& line, const std::wstring& argument) {
    // An empty argument has to be quoted too: it becomes a bare pair of quotes, without which the
    // child would not see it at all.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    // Each round takes a run of backslashes and the character after it. The run can only be
    // written once that character is known, because backslashes are literal unless a quote follows
    // them: in a\b c the single backslash stays single.
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\'); // the closing quote follows
            break;
        }
        if (*it == L'"') {
            // The extra backslash escapes the quote itself: one backslash and a quote in the
            // argument become three backslashes and a quote.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

// The program's name is read up to the next quote, without escapes; a Windows path holds no
// quote, so enclosing it is enough.
std::wstring command_line(const fs::path& program, const std::vector<std::wstring>& arguments) {
    // CreateProcessW() is also given the program separately, but the child reads its argv[0] from
    // this line, so the program has to come first here as well.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const std::wstring& argument : arguments) {
        line += L' ';
        append_argument(line, argument);
    }
    return line;
}

std::vector<std::wstring> widen_all(const std::vector<std::string>& texts) {
    std::vector<std::wstring> wide;
    wide.reserve(texts.size());
    for (const std::string& text : texts) {
        wide.push_back(widen(text));
    }
    return wide;
}

bool is_existing_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The lengths are passed along because a view need not end in a terminator. The ordinal comparison
// does not depend on the user's language, so ".exe" matches ".EXE" under every locale.
bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Empty parts are dropped. For "a;;b" the rounds cover offsets 0 to 1 (giving "a"), 2 to 2
// (nothing) and 3 to 4 (giving "b"); `start` then becomes 5, past the size of 4, and the loop
// ends. An empty text yields no parts.
std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The file names that `name` may stand for: itself when it already ends in one of PATHEXT's
// extensions, otherwise itself with each of them appended.
std::vector<std::wstring> executable_names(const std::wstring& name) {
    // The default list replaces only an unset PATHEXT. One that is set but empty yields no
    // extensions, hence no names to try below.
    const std::vector<std::wstring> extensions =
        split(wide_environment_variable(L"PATHEXT").value_or(L".COM;.EXE;.BAT;.CMD"), L';');
    const std::wstring extension = fs::path(name).extension().native();
    for (const std::wstring& known : extensions) {
        // "tool.exe" matches ".EXE" and stands for itself alone. "python3.11" has the extension
        // ".11", which the default list does not know, so it goes on to "python3.11.COM",
        // "python3.11.EXE" and so on.
        if (!extension.empty() && equal_ignoring_case(extension, known)) {
            return {name};
        }
    }
    std::vector<std::wstring> names;
    for (const std::wstring& known : extensions) {
        // PATHEXT's order is kept, and find_executable() takes the first name that exists, so in
        // one folder "tool.COM" wins over "tool.EXE" with the default list.
        names.push_back(name + known);
    }
    return names;
}

// Handles that make a waited-for command's standard streams the null device; only these two
// reach the child.
struct NullStreams {
    Handle input;
    Handle output;

    NullStreams() : input(open(GENERIC_READ)), output(open(GENERIC_WRITE)) {}

    static HANDLE open(DWORD access) {
        // The TRUE makes the handle inheritable. InheritedHandleList narrows what a child
        // receives, but a handle on it must be inheritable in its own right.
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr);
    }
};

// A process-thread attribute list naming the only handles a child may inherit.
class InheritedHandleList {
public:
    // Builds the list in the steps Windows asks for: learn the size, allocate, initialise, then
    // attach the handles. The single attribute counted in both initialising calls is the handle
    // list.
    explicit InheritedHandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        // This call is expected to fail: without a buffer it just reports through `size` how many
        // bytes the list takes, so its result is not checked.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            throw ProcessStartError("Could not prepare a child process: " +
                                    describe(GetLastError()));
        }
        // Set only once the list is initialised, because the destructor takes a non-null `list_`
        // as one to delete.
        list_ = list;
        // The length is in bytes, not handles: two handles of 8 bytes each give 16.
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            throw ProcessStartError("Could not prepare a child process: " +
                                    describe(GetLastError()));
        }
    }
    ~InheritedHandleList() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_; // must outlive the list, which points into it
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Has no data members, so nothing read from Windows is cached here: a changed environment variable
// or registry value shows in the next call.
class WindowsHost final : public Host {
public:
    std::string system_name() const override { return "Windows"; }

    fs::path home_dir() const override {
        if (auto profile = wide_environment_variable(L"USERPROFILE");
            profile && !profile->empty()) {
            return *profile;
        }
        // Used when USERPROFILE is unset or empty. The two are joined as plain text: "C:" and
        // "\Users\me" give "C:\Users\me". An empty HOMEPATH is refused, since a drive alone is no
        // home folder.
        const auto drive = wide_environment_variable(L"HOMEDRIVE");
        const auto path = wide_environment_variable(L"HOMEPATH");
        if (drive && path && !path->empty()) {
            return *drive + *path;
        }
        throw Error("Could not find the user's home folder.");
    }

    fs::path temp_dir() const override {
        std::error_code error;
        fs::path path = fs::temp_directory_path(error);
        if (error) {
            throw Error("Could not find the temporary folder: " + error.message());
        }
        return path;
    }

    std::optional<std::string> env(const std::string& name) const override {
        const std::optional<std::wstring> value = wide_environment_variable(widen(name));
        if (!value) {
            return std::nullopt;
        }
        return narrow(*value);
    }

    // Windows has no numeric user id; nothing on this platform asks for one.
    unsigned long user_id() const override { return 0; }

    fs::path executable_path() const override {
        // A path that does not fit is cut off and fills the buffer, and the call returns the
        // buffer's size. Only a length below that size proves the path complete; otherwise the
        // buffer doubles from 260 to 520 characters and so on.
        std::wstring buffer(MAX_PATH, L'\0');
        while (true) {
            const DWORD length =
                GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (length == 0) {
                throw Error("Could not find the program's own executable: " +
                            describe(GetLastError()));
            }
            if (length < buffer.size()) {
                buffer.resize(length);
                return buffer;
            }
            buffer.resize(buffer.size() * 2); // truncated
        }
    }

    // The overload with an error code does not throw for a path that cannot be examined; it
    // answers false, as if nothing were there.
    bool exists(const fs::path& path) const override {
        std::error_code error;
        return fs::exists(path, error);
    }

    bool is_file(const fs::path& path) const override { return is_existing_file(path); }

    bool is_directory(const fs::path& path) const override {
        std::error_code error;
        return fs::is_directory(path, error);
    }

    // Along PATH (not the current folder), trying PATHEXT's extensions; a name with a folder in
    // it is a path already and is only checked.
    std::optional<fs::path> find_executable(const std::string& name) const override {
        const std::wstring wide_name = widen(name);
        if (wide_name.empty()) {
            return std::nullopt;
        }
        const std::vector<std::wstring> names = executable_names(wide_name);
        // The colon counts as well, because "C:tool" names a place on a drive and must not be
        // appended to the folders of PATH.
        if (wide_name.find_first_of(L"\\/:") != std::wstring::npos) {
            for (const std::wstring& candidate : names) {
                if (is_existing_file(candidate)) {
                    return fs::path(candidate);
                }
            }
            return std::nullopt;
        }
        // Folders form the outer loop, so an earlier folder wins whatever the extension:
        // "tool.CMD" in the first beats "tool.EXE" in the second. split() has dropped empty
        // entries, which would otherwise turn the candidate into a path relative to the current
        // folder.
        for (const std::wstring& folder :
             split(wide_environment_variable(L"PATH").value_or(L""), L';')) {
            for (const std::wstring& candidate : names) {
                const fs::path path = fs::path(folder) / candidate;
                if (is_existing_file(path)) {
                    return path;
                }
            }
        }
        return std::nullopt;
    }

    // String values only (REG_SZ, and REG_EXPAND_SZ left unexpanded), up to their first NUL.
    std::optional<std::string> registry_read(RegistryHive hive, RegistryView view,
                                             const std::string& key,
                                             const std::string& value_name) const override {
        RegistryKey opened;
        if (!open_for_reading(hive, view, key, opened)) {
            return std::nullopt;
        }
        const std::wstring name = widen(value_name);
        std::vector<BYTE> data(256);
        DWORD type = 0;
        while (true) {
            // Set anew in every round: the call takes the buffer's size in it and overwrites it
            // with the size of the data.
            DWORD size = static_cast<DWORD>(data.size());
            const LSTATUS status =
                RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, data.data(), &size);
            if (status == ERROR_MORE_DATA) {
                // At least doubling guarantees progress even if the value keeps growing between
                // calls; a reported size above 512 is taken at once in the first round.
                data.resize(std::max<std::size_t>(size, data.size() * 2));
                continue;
            }
            if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
                return std::nullopt;
            }
            // `size` counts bytes: "abc" stored with its terminator is 8 bytes, hence 4 characters
            // here, and the next step cuts them to 3.
            std::wstring text(reinterpret_cast<const wchar_t*>(data.data()),
                              size / sizeof(wchar_t));
            // A stored string need not end in a NUL. find() then returns npos, and the minimum
            // keeps the whole text.
            text.resize(std::min(text.size(), text.find(L'\0')));
            return narrow(text);
        }
    }

    bool registry_value_exists(RegistryHive hive, RegistryView view, const std::string& key,
                               const std::string& value_name) const override {
        RegistryKey opened;
        // The query runs only if the key was opened. Null for type, data and size asks for nothing
        // but the value's existence, so its type and length do not matter.
        return open_for_reading(hive, view, key, opened) &&
               RegQueryValueExW(opened.get(), widen(value_name).c_str(), nullptr, nullptr, nullptr,
                                nullptr) == ERROR_SUCCESS;
    }

    void registry_set_string(const std::string& key, const std::string& value_name,
                             const std::string& data) const override {
        RegistryKey opened;
        // Opens the key if it exists and creates it otherwise. KEY_SET_VALUE is the only right
        // requested, as nothing is read, and a non-volatile key outlasts a restart.
        LSTATUS status =
            RegCreateKeyExW(HKEY_CURRENT_USER, widen(key).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, opened.out(), nullptr);
        if (status != ERROR_SUCCESS) {
            throw Error("Could not open the registry key " + std::string(CURRENT_USER_NAME) + key +
                        ": " + describe(static_cast<DWORD>(status)));
        }
        const std::wstring text = widen(data);
        // The size is in bytes and includes the terminator, which REG_SZ data is expected to
        // carry: "abc" is passed as (3 + 1) * 2 = 8.
        status = RegSetValueExW(opened.get(), widen(value_name).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) {
            throw Error("Could not set the registry value " + value_name + " under " +
                        CURRENT_USER_NAME + key + ": " + describe(static_cast<DWORD>(status)));
        }
    }

    void registry_delete_value(const std::string& key,
                               const std::string& value_name) const override {
        RegistryKey opened;
        // Opened rather than created, so that deleting from a key that does not exist leaves no
        // empty key behind.
        LSTATUS status =
            RegOpenKeyExW(HKEY_CURRENT_USER, widen(key).c_str(), 0, KEY_SET_VALUE, opened.out());
        if (is_missing(status)) {
            return;
        }
        if (status != ERROR_SUCCESS) {
            throw Error("Could not open the registry key " + std::string(CURRENT_USER_NAME) + key +
                        ": " + describe(static_cast<DWORD>(status)));
        }
        status = RegDeleteValueW(opened.get(), widen(value_name).c_str());
        // The key may exist without the value, or the value may vanish after the key was opened;
        // both count as deleted.
        if (status != ERROR_SUCCESS && !is_missing(status)) {
            throw Error("Could not delete the registry value " + value_name + " under " +
                        CURRENT_USER_NAME + key + ": " + describe(static_cast<DWORD>(status)));
        }
    }

    // Inherits no handle. DETACHED_PROCESS and CREATE_NO_WINDOW only concern console programs,
    // which thus get neither this program's console nor a window of their own; the programs
    // started here (browsers, the installer) are windowed.
    void start_program(const fs::path& program,
                       const std::vector<std::string>& args) const override {
        // CreateProcessW() may write into the command line, so it gets a buffer of its own that
        // can be changed.
        std::wstring line = command_line(program, widen_all(args));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                            DETACHED_PROCESS | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &process)) {
            throw ProcessStartError("Could not start " + utf8_text(program) + ": " +
                                    describe(GetLastError()));
        }
        // Closing these handles does not end the child; it only gives up this program's hold on
        // it. Left open, they would keep the process object alive after the child's exit.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    int run_command(const std::vector<std::string>& argv) const override {
        if (argv.empty()) {
            throw ProcessStartError("Could not run a command: no program was given");
        }
        // The search is done here because CreateProcessW() does not look along PATH when it is
        // given the program's name separately.
        const std::optional<fs::path> program = find_executable(argv.front());
        if (!program) {
            throw ProcessStartError("Could not run " + argv.front() +
                                    ": the program was not found");
        }

        NullStreams streams;
        if (!streams.input.valid() || !streams.output.valid()) {
            throw ProcessStartError("Could not run " + argv.front() + ": " +
                                    describe(GetLastError()));
        }
        // Standard output and standard error share one handle, so it is listed once. `streams` and
        // `inherited` are locals of this function because both must still exist when the child is
        // created.
        InheritedHandleList inherited({streams.input.get(), streams.output.get()});
        STARTUPINFOEXW startup{};
        // The size of the extended structure, not of the StartupInfo inside it, as
        // EXTENDED_STARTUPINFO_PRESENT requires.
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = streams.input.get();
        startup.StartupInfo.hStdOutput = streams.output.get();
        startup.StartupInfo.hStdError = streams.output.get();
        startup.lpAttributeList = inherited.get();

        std::wstring line = command_line(
            *program, widen_all(std::vector<std::string>(argv.begin() + 1, argv.end())));
        PROCESS_INFORMATION process{};
        // Inheritance has to be on (TRUE) for the standard streams to reach the child; the
        // attribute list then limits it to those two handles, so others that happen to be
        // inheritable stay behind.
        if (!CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                            EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup.StartupInfo, &process)) {
            throw ProcessStartError("Could not run " + argv.front() + ": " +
                                    describe(GetLastError()));
        }
        CloseHandle(process.hThread);
        // Closes the process handle on every way out, including the throw below.
        const Handle child(process.hProcess);
        DWORD status = 0;
        // Waits without a time limit, so the caller is blocked for as long as the command runs.
        // The exit code is asked for only afterwards, since a running process reports STILL_ACTIVE
        // instead.
        if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(child.get(), &status)) {
            throw Error("Could not wait for " + argv.front() + ": " + describe(GetLastError()));
        }
        // Windows exit codes are unsigned, so large ones come out negative: 0xC0000005 is returned
        // as -1073741819.
        return static_cast<int>(status);
    }

    // The shell's "open" on an address starts the default browser, which shows it in a new
    // tab. Its outcome is not examined.
    void open_in_default_browser(const std::string& url) const override {
        // Shell extensions that may handle the address expect COM on the calling thread.
        const HRESULT com =
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        // Each successful CoInitializeEx() needs its CoUninitialize(), also when it returned
        // S_FALSE because COM was already set up on this thread. If the thread uses another
        // threading model, the call fails and there is nothing to undo.
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    }
};

} // namespace

// The host is created on the first call, which the language makes safe against several threads
// arriving at once; later calls return the same object.
const Host& real_host() {
    // Never destroyed: detached workers may still use it while the program exits.
    static const Host& host = *new WindowsHost();
    return host;
}

} // namespace restarter_core
