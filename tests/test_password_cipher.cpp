// Saved-password encoding: known answers computed outside this code base, lengths, failures.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>

#include "password_cipher.h"

namespace {

using torvan::CipherKeySource;
using torvan::DecryptPassword;
using torvan::EncryptPassword;

// The expected texts below were computed with the openssl and coreutils command-line tools:
//   T=$(printf '%s' "$SOURCE" | sed 's/=/%3D/g' | rev); T=${T:20}
//   K=$(printf '%s' "$T" | sha1sum | cut -c1-40)00000000
//   IV=$(head -c16 /dev/zero | openssl enc -aes-192-ecb -nopad -K $K | xxd -p)
//   printf '%s' "$PADDED" | openssl enc -aes-192-cfb8 -K $K -iv $IV -nosalt | base64 -w0
const CipherKeySource kTestSource{"Torvan test key source=with two=fixed characters, reversed and cut", "=",
                                  "%3D"};
const CipherKeySource kShippedSource{"Torvan saved login parameters", "=", "%3D"};

// Hands out 0-9, A-Z, a-z in turn, so the padding of a password is known in advance.
struct CountingChars {
    int calls = 0;
    char operator()() {
        static const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        return alphabet[static_cast<size_t>(calls++) % alphabet.size()];
    }
};

std::string Encrypt(const std::string &password, int *randomCalls = nullptr,
                    const CipherKeySource &source = kTestSource) {
    CountingChars chars;
    std::string stored = EncryptPassword(password, std::ref(chars), source);
    if (randomCalls)
        *randomCalls = chars.calls;
    return stored;
}

TEST(PasswordCipher, KnownAnswerMatchesOpenSslCommandLine) {
    // Padded text: "01" "52" "23456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqr" "Secret-1"
    const std::string expected =
        "GC68q9wuwonudvSbpN7v6vToKE2ra0uJYS4p6vRPrdCEUVS3SMYbqDtpe4uWvPuBhf5dcHwSzpIUG1nY625Klw==";
    EXPECT_EQ(Encrypt("Secret-1"), expected);
    EXPECT_EQ(DecryptPassword(expected, kTestSource), "Secret-1");
    EXPECT_FALSE(torvan::PasswordCipherKeyed());
}

TEST(PasswordCipher, ShippedKeySourceReadsFilesOfEarlierBuilds) {
    const std::string stored =
        "SeigqM3Sb1Ur8SEybUyCCMpI5E6gaAdQnqgOXw13yeljx51C7Bx+WwLT0+642mBDcROKjKYs80R7ZadDrQ1MZA==";
    EXPECT_EQ(DecryptPassword(stored, kShippedSource), "Secret-1");
    const CipherKeySource &build = torvan::BuildCipherKeySource();
    if (build.Text != kShippedSource.Text || build.FixedChar != kShippedSource.FixedChar ||
        build.Replacement != kShippedSource.Replacement)
        GTEST_SKIP() << "this build sets its own cipher key source";
    EXPECT_EQ(DecryptPassword(stored), "Secret-1");
    EXPECT_EQ(Encrypt("Secret-1", nullptr, build), stored);
}

TEST(PasswordCipher, PaddingAndLengths) {
    struct Case {
        std::string password;
        int randomChars; // 2 leading + padding count
        size_t storedLength;
    };
    const Case cases[] = {
        {"", 62, 88},                   // count 60
        {"masterkey", 53, 88},          // count 51
        {std::string(60, 'p'), 2, 88},  // count 00, no padding characters
        {std::string(70, 'q'), 2, 100}, // count 00, 74 bytes
        {"P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88", 42,
         0}, // 20 characters, 9 of them two bytes long
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        int calls = 0;
        const std::string stored = Encrypt(c.password, &calls);
        EXPECT_EQ(calls, c.randomChars);
        if (c.storedLength) {
            EXPECT_EQ(stored.size(), c.storedLength);
        }
        EXPECT_GT(stored.size(), 64u);
        EXPECT_EQ(DecryptPassword(stored, kTestSource), c.password);
    }
}

TEST(PasswordCipher, SamePasswordTwiceGivesTwoStoredTexts) {
    const std::string a = EncryptPassword("plumbfern");
    const std::string b = EncryptPassword("plumbfern");
    EXPECT_NE(a, b);
    EXPECT_EQ(DecryptPassword(a), "plumbfern");
    EXPECT_EQ(DecryptPassword(b), "plumbfern");
    EXPECT_FALSE(torvan::PasswordCipherKeyed());
}

TEST(PasswordCipher, ShortStoredTextIsAClearPassword) {
    const std::string clear(63, 'x');
    EXPECT_EQ(DecryptPassword(clear), clear);
    EXPECT_EQ(DecryptPassword(""), "");
    EXPECT_EQ(DecryptPassword("not+base64!"), "not+base64!");
}

TEST(PasswordCipher, UndecodableStoredTextThrowsAndWipesTheKey) {
    // Deciphers to "abXY" followed by 60 letters and digits: the count is not a number.
    const std::string noCount =
        "SQy0n9b5Gnf6X9ozmendmujcWMx2kqDAAFvzPYCnQm9jREebEl/DCY6n7bSxQrTGrYCVcY+JxdKVyXWoSqcEZg==";
    EXPECT_THROW(DecryptPassword(noCount, kTestSource), std::invalid_argument);
    EXPECT_FALSE(torvan::PasswordCipherKeyed());
    EXPECT_THROW(DecryptPassword(std::string(70, '!'), kTestSource), std::invalid_argument);
    EXPECT_THROW(DecryptPassword(std::string(65, 'A'), kTestSource),
                 std::invalid_argument); // not groups of 4
    EXPECT_FALSE(torvan::PasswordCipherKeyed());
}

TEST(PasswordCipher, RandomTextCharIsALetterOrDigit) {
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        const char c = torvan::RandomTextChar();
        ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << int(c);
        seen.insert(c);
    }
    EXPECT_GT(seen.size(), 50u);
}

} // namespace
