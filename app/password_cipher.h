// Encoding of the passwords kept in the settings file: AES-192 in 8-bit cipher feedback under a
// SHA-1 derived key, padded with random characters and written in Base64.
#pragma once

#include <functional>
#include <string>

namespace torvan {

// The text the cipher key is derived from. All builds that read each other's settings files must
// agree on these three values.
struct CipherKeySource {
    std::string Text;
    std::string FixedChar;   // every occurrence is replaced by Replacement
    std::string Replacement; // three characters
};

// The key source given to this build (CMake cache variables TORVAN_CIPHER_*).
const CipherKeySource &BuildCipherKeySource();

// One character among 0-9, A-Z, a-z from the program's pseudo-random generator.
char RandomTextChar();
using RandomCharSource = std::function<char()>;

// Keys the shared cipher object. Every encode and decode keys it first and wipes it afterwards,
// so no key stays in memory between uses.
void InitPasswordCipher();
void InitPasswordCipher(const CipherKeySource &source);
// True while the shared cipher object holds a key (only inside an encode or decode).
bool PasswordCipherKeyed();
// Erases the key schedule and the feedback register of the shared cipher object.
void BurnPasswordCipher();

// Stored text for a password (UTF-8). Texts are converted as UTF-8, so every password survives.
std::string EncryptPassword(const std::string &password);
std::string EncryptPassword(const std::string &password, const RandomCharSource &randomChar,
                            const CipherKeySource &source = BuildCipherKeySource());

// Password for a stored text. A text shorter than 64 characters is returned unchanged (a password
// written into the file in the clear). Throws std::invalid_argument when the text cannot be decoded.
std::string DecryptPassword(const std::string &stored);
std::string DecryptPassword(const std::string &stored, const CipherKeySource &source);

} // namespace torvan
