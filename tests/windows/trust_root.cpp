// Makes the Windows update tests' throw-away certificate authority a trusted root of the current
// user: reads update-installers\ca.der beside this program and adds it to the user's "Root"
// store. It runs as a process of its own before the tests, because a process may keep the
// roots it has already read. Only for a throw-away Wine prefix: on real Windows the system would
// ask the user first.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path.resize(path.find_last_of(L'\\') + 1);
    path += L"update-installers\\ca.der";

    std::ifstream in(path.c_str(), std::ios::binary);
    const std::string certificate((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (certificate.empty()) {
        std::fprintf(stderr, "trust_root: cannot read the test authority's certificate\n");
        return 1;
    }
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) {
        std::fprintf(stderr, "trust_root: cannot open the Root store (%lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(certificate.data()),
        static_cast<DWORD>(certificate.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        std::fprintf(stderr, "trust_root: cannot add the certificate (%lu)\n", error);
        return 1;
    }
    return 0;
}
