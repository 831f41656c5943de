// The Windows check of a downloaded installer: its Authenticode signature, the signer's
// certificate chain and the signer's name.
#include "update/authenticity.hpp"

#include "platform/windows_text.hpp"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <string>
#include <vector>

namespace restarter_core {

namespace fs = std::filesystem;

namespace {

// What a trust or chain-policy result means, for the message the user reads.
std::string describe_trust_result(DWORD code) {
    switch (static_cast<HRESULT>(code)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        return "it carries no signature";
    case TRUST_E_BAD_DIGEST:
    case CRYPT_E_HASH_VALUE:
        return "its content does not match its signature";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
        return "its certificate chain ends in a root certificate that is not trusted";
    case CERT_E_CHAINING:
        return "its certificate chain does not lead to a trusted root certificate";
    case CERT_E_EXPIRED:
        return "a certificate of its signature has expired";
    case CERT_E_REVOKED:
        return "a certificate of its signature has been revoked";
    case CERT_E_WRONG_USAGE:
        return "its certificate is not meant for signing code";
    case TRUST_E_EXPLICIT_DISTRUST:
        return "its certificate is marked as not trusted";
    case TRUST_E_SUBJECT_NOT_TRUSTED:
        return "its signature is not trusted";
    default:
        break;
    }
    const std::string text = system_error_text(code);
    return (text.empty() ? "its signature check failed" : text) + " (" + hex_code(code) + ")";
}

// What a fault of the chain's own trust status means; empty when it has none that matters.
std::string describe_chain_faults(DWORD faults) {
    if ((faults & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
        return "a certificate of its chain carries an invalid signature";
    }
    if ((faults & CERT_TRUST_IS_REVOKED) != 0) {
        return "a certificate of its signature has been revoked";
    }
    if ((faults & CERT_TRUST_IS_EXPLICIT_DISTRUST) != 0) {
        return "its certificate is marked as not trusted";
    }
    if ((faults & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
        return "its certificate chain ends in a root certificate that is not trusted";
    }
    if ((faults & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC)) != 0) {
        return "its certificate chain does not lead to a trusted root certificate";
    }
    return {};
}

[[noreturn]] void refuse(const std::string& reason) {
    throw Error("The downloaded installer was not started: " + reason + ".");
}

// A certificate's subject as Windows writes it, most specific part first:
// "CN=Brenvik AS, O=Brenvik AS, C=NO".
std::string subject_of(PCCERT_CONTEXT certificate) {
    const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    CERT_NAME_BLOB* name = &certificate->pCertInfo->Subject;
    const DWORD size = CertNameToStrW(X509_ASN_ENCODING, name, flags, nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring text(size, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, name, flags, text.data(), size);
    text.resize(size - 1); // without the terminating NUL
    return narrow(text);
}

// One WinVerifyTrust verification; its state is released when this goes.
class TrustVerification {
public:
    explicit TrustVerification(const fs::path& file) : path_(file.wstring()) {
        file_.cbStruct = sizeof file_;
        file_.pcwszFilePath = path_.c_str();
        data_.cbStruct = sizeof data_;
        data_.dwUIChoice = WTD_UI_NONE;
        // Revocation lists would need the network at every installation; the chain and the
        // signer's name are what this check is about.
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        result_ = static_cast<DWORD>(
            WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_));
    }
    ~TrustVerification() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    TrustVerification(const TrustVerification&) = delete;
    TrustVerification& operator=(const TrustVerification&) = delete;

    DWORD result() const { return result_; }

    // The chain that the verification built for the first signer, or nothing.
    PCCERT_CHAIN_CONTEXT signer_chain() const {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data_.hWVTStateData);
        if (provider == nullptr) {
            return nullptr;
        }
        CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        return signer == nullptr ? nullptr : signer->pChainContext;
    }

private:
    std::wstring path_;
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    DWORD result_ = 0;
};

} // namespace

void verify_windows_installer(const fs::path& installer, std::string_view publisher) {
    if (publisher.empty()) {
        throw Error("The downloaded installer was not started: this build of the program names "
                    "no publisher whose updates it trusts.");
    }

    const TrustVerification verification(installer);
    if (verification.result() != ERROR_SUCCESS) {
        refuse(describe_trust_result(verification.result()));
    }

    // WinVerifyTrust does not hold every chain to the Authenticode rules on every system: Wine
    // lets an untrusted root through for SHA-256 certificates, and a chain that stops short of
    // any root too. So the chain it built must itself report no fault, and must pass the
    // Authenticode policy once more, explicitly.
    const PCCERT_CHAIN_CONTEXT chain = verification.signer_chain();
    if (chain == nullptr || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
        refuse("its signer's certificate chain could not be read");
    }
    if (const std::string fault = describe_chain_faults(chain->TrustStatus.dwErrorStatus);
        !fault.empty()) {
        refuse(fault);
    }
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policy,
                                          &status)) {
        refuse("its certificate chain could not be checked (" + hex_code(GetLastError()) + ")");
    }
    if (status.dwError != 0) {
        refuse(describe_trust_result(status.dwError));
    }

    const std::string signer = subject_of(chain->rgpChain[0]->rgpElement[0]->pCertContext);
    if (signer != publisher) {
        refuse("it is signed by \"" + signer + "\", not by \"" + std::string(publisher) + "\"");
    }
}

} // namespace restarter_core
