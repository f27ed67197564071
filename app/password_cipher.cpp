// Saved-password encoding. The byte layout (key derivation, zero-block vector, CFB-8, Base64) must
// stay exactly as it is: settings files written by earlier builds depend on it.
#include "password_cipher.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace torvan {

namespace {

constexpr size_t kKeySize = 24;   // AES-192: the SHA-1 digest followed by four zero bytes
constexpr size_t kBlockSize = 16; // AES block
constexpr int kPaddedLength = 60; // password plus padding characters, without the 4 leading ones

// Splits UTF-8 text into characters: a lead byte with its continuation bytes.
std::vector<std::string> SplitChars(const std::string &text) {
    std::vector<std::string> chars;
    for (const char c : text) {
        if (chars.empty() || (static_cast<unsigned char>(c) & 0xC0) != 0x80)
            chars.emplace_back(1, c);
        else
            chars.back() += c;
    }
    return chars;
}

size_t CharCount(const std::string &text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool IsValidUtf8(const std::string &text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The text whose SHA-1 digest is the key: fixed character replaced, reversed, first 20 dropped.
std::string DerivedKeyText(const CipherKeySource &source) {
    std::string text = source.Text;
    if (!source.FixedChar.empty()) {
        for (size_t pos = text.find(source.FixedChar); pos != std::string::npos;
             pos = text.find(source.FixedChar, pos + source.Replacement.size()))
            text.replace(pos, source.FixedChar.size(), source.Replacement);
    }
    std::vector<std::string> chars = SplitChars(text);
    std::reverse(chars.begin(), chars.end());
    std::string result;
    for (size_t i = 20; i < chars.size(); ++i)
        result += chars[i];
    OPENSSL_cleanse(text.data(), text.size());
    return result;
}

// The one cipher object of the program. It holds a key only between InitPasswordCipher and the
// wipe at the end of each encode or decode.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CtxPtr NewCtx() {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw std::runtime_error("Cannot create the password cipher");
    return ctx;
}

// The one cipher object of the program. It holds a key only between InitPasswordCipher and the
// wipe at the end of each encode or decode. The OpenSSL context lives only inside each call (and
// is cleansed when freed), so nothing of OpenSSL outlives its own clean-up at exit.
class SharedCipher {
public:
    SharedCipher() { Burn(); }
    ~SharedCipher() { Burn(); }
    SharedCipher(const SharedCipher &) = delete;
    SharedCipher &operator=(const SharedCipher &) = delete;

    void Init(const CipherKeySource &source) {
        Burn();
        std::string keyText = DerivedKeyText(source);
        std::array<unsigned char, 20> digest{};
        unsigned int digestLength = 0;
        const bool hashed = EVP_Digest(keyText.data(), keyText.size(), digest.data(), &digestLength,
                                       EVP_sha1(), nullptr) == 1;
        OPENSSL_cleanse(keyText.data(), keyText.size());
        if (!hashed || digestLength != digest.size())
            throw std::runtime_error("SHA-1 of the cipher key failed");
        std::copy(digest.begin(), digest.end(), key_.begin());
        std::fill(key_.begin() + digest.size(), key_.end(), 0);
        std::fill(digest.begin(), digest.end(), 0xFF);

        // No vector given: the vector is the encryption of a zero block under the key.
        const std::array<unsigned char, kBlockSize> zero{};
        int outLength = 0;
        const CtxPtr ctx = NewCtx();
        const bool ok =
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_192_ecb(), nullptr, key_.data(), nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_EncryptUpdate(ctx.get(), iv_.data(), &outLength, zero.data(), zero.size()) == 1 &&
            outLength == static_cast<int>(kBlockSize);
        if (!ok) {
            Burn();
            throw std::runtime_error("Keying the password cipher failed");
        }
        keyed_ = true;
    }

    // CFB-8 over the bytes, in either direction; the register starts as the vector.
    std::string Run(const std::string &in, bool encrypt) {
        if (!keyed_)
            throw std::logic_error("Password cipher used without a key");
        std::string out(in.size(), '\0');
        int outLength = 0;
        const CtxPtr ctx = NewCtx();
        const bool ok = EVP_CipherInit_ex(ctx.get(), EVP_aes_192_cfb8(), nullptr, key_.data(), iv_.data(),
                                          encrypt ? 1 : 0) == 1 &&
                        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength,
                                         reinterpret_cast<const unsigned char *>(in.data()),
                                         static_cast<int>(in.size())) == 1 &&
                        outLength == static_cast<int>(in.size());
        if (!ok)
            throw std::runtime_error("Password cipher failed");
        return out;
    }

    // Key erased, vector set to 0xFF bytes, not keyed.
    void Burn() {
        OPENSSL_cleanse(key_.data(), key_.size());
        std::fill(key_.begin(), key_.end(), 0xFF);
        std::fill(iv_.begin(), iv_.end(), 0xFF);
        keyed_ = false;
    }

    bool Keyed() const { return keyed_; }

private:
    std::array<unsigned char, kKeySize> key_{};
    std::array<unsigned char, kBlockSize> iv_{};
    bool keyed_ = false;
};

// Created at program start, freed at program end.
SharedCipher gCipher;

// Wipes the shared cipher on every path out of an encode or decode.
struct BurnGuard {
    ~BurnGuard() { gCipher.Burn(); }
};

std::mt19937 &Generator() {
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count() ^ std::random_device{}()));
    return generator;
}

std::string Base64Encode(const std::string &bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Base64Decode(const std::string &text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto bad = [] { return std::invalid_argument("Stored password is not valid Base64"); };
    if (text.size() % 4 != 0)
        throw bad();
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            if (i + 2 < text.size())
                throw bad();
            ++padding;
        } else if (padding > 0 || kAlphabet.find(text[i]) == std::string::npos) {
            throw bad();
        }
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                        reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        throw bad();
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

} // namespace

const CipherKeySource &BuildCipherKeySource() {
    static const CipherKeySource source{TORVAN_CIPHER_KEY_SOURCE, TORVAN_CIPHER_FIXED_CHAR,
                                        TORVAN_CIPHER_REPLACEMENT};
    return source;
}

char RandomTextChar() {
    std::uniform_int_distribution<int> draw(0, 127);
    for (;;) {
        const int n = draw(Generator());
        if ((n >= '0' && n <= '9') || (n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z'))
            return static_cast<char>(n);
    }
}

void InitPasswordCipher() {
    gCipher.Init(BuildCipherKeySource());
}
void InitPasswordCipher(const CipherKeySource &source) {
    gCipher.Init(source);
}
bool PasswordCipherKeyed() {
    return gCipher.Keyed();
}
void BurnPasswordCipher() {
    gCipher.Burn();
}

std::string EncryptPassword(const std::string &password) {
    return EncryptPassword(password, &RandomTextChar);
}

std::string EncryptPassword(const std::string &password, const RandomCharSource &randomChar,
                            const CipherKeySource &source) {
    const int count = std::max(0, kPaddedLength - static_cast<int>(CharCount(password)));
    std::string padded;
    padded += randomChar();
    padded += randomChar();
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.2d", count);
    padded += digits;
    for (int i = 0; i < count; ++i)
        padded += randomChar();
    padded += password;

    BurnGuard guard;
    gCipher.Init(source);
    std::string cipherBytes = gCipher.Run(padded, true);
    OPENSSL_cleanse(padded.data(), padded.size());
    return Base64Encode(cipherBytes);
}

std::string DecryptPassword(const std::string &stored) {
    return DecryptPassword(stored, BuildCipherKeySource());
}

std::string DecryptPassword(const std::string &stored, const CipherKeySource &source) {
    if (CharCount(stored) < 64)
        return stored;
    std::string plain;
    {
        BurnGuard guard;
        gCipher.Init(source);
        plain = gCipher.Run(Base64Decode(stored), false);
    }
    if (!IsValidUtf8(plain))
        throw std::invalid_argument("Stored password does not decode to text");
    const std::vector<std::string> chars = SplitChars(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (chars.size() <= 4)
        return std::string();
    const auto isDigit = [](const std::string &c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; };
    if (!isDigit(chars[2]) || !isDigit(chars[3]))
        throw std::invalid_argument("Stored password has no valid padding count");
    const size_t count = static_cast<size_t>((chars[2][0] - '0') * 10 + (chars[3][0] - '0'));
    std::string password;
    for (size_t i = count + 4; i < chars.size(); ++i)
        password += chars[i];
    return password;
}

} // namespace torvan
