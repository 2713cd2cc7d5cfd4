/*
 * Computes the link's proofs, session keys and frame MACs with OpenSSL. All of them go through
 * hmac(), which feeds its pieces back to back into one MAC. The label in front separates the three
 * uses of the shared key, and the fixed order, backup nonce before main nonce, lets both sides
 * arrive at the same bytes.
 */
#include "link/LinkCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

namespace
{
constexpr char mainProofLabel[] = "quelvo link: main proof";
constexpr char backupProofLabel[] = "quelvo link: backup proof";
constexpr char sessionKeyLabel[] = "quelvo link: session key";

std::pair<const std::uint8_t*, size_t> linkCryptoLabel (const char* label)
{
    // The size counts the terminating zero, which marks the end of the label in front of the
    // nonces.
    return { reinterpret_cast<const std::uint8_t*> (label), std::strlen (label) + 1 };
}
} // namespace

namespace LinkCrypto
{
bool randomNonce (LinkNonce& nonce)
{
    // RAND_bytes returns 1 on success only; after any other result the nonce must not be used.
    return RAND_bytes (nonce.data(), static_cast<int> (nonce.size())) == 1;
}

LinkMac hmac (const Bytes& key, std::initializer_list<std::pair<const std::uint8_t*, size_t>> pieces)
{
    LinkMac mac {};
    EVP_MAC* algorithm = EVP_MAC_fetch (nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = algorithm != nullptr ? EVP_MAC_CTX_new (algorithm) : nullptr;
    char digest[] = "SHA256";
    const OSSL_PARAM parameters[] = { OSSL_PARAM_construct_utf8_string ("digest", digest, 0), OSSL_PARAM_construct_end() };
    // An empty key is never used (LinkKeyFile refuses it), but the MAC wants a valid pointer.
    static const std::uint8_t noKey = 0;
    // Once a step fails, done stays false and the later steps are skipped, so a null context is
    // never used.
    bool done = context != nullptr
                && EVP_MAC_init (context, key.empty() ? &noKey : key.data(), key.size(), parameters) == 1;

    for (const auto& [data, size] : pieces)
        done = done && EVP_MAC_update (context, data, size) == 1;

    size_t length = 0;
    done = done && EVP_MAC_final (context, mac.data(), &length, mac.size()) == 1 && length == mac.size();
    // Both free functions accept null, so a failed fetch needs no path of its own.
    EVP_MAC_CTX_free (context);
    EVP_MAC_free (algorithm);

    // A failed MAC must never compare equal to a peer's: fill it with fresh random bytes.
    if (! done)
        RAND_bytes (mac.data(), static_cast<int> (mac.size()));
    return mac;
}

LinkMac mainProof (const Bytes& sharedKey, const LinkNonce& backupNonce, const LinkNonce& mainNonce)
{
    return hmac (sharedKey, { linkCryptoLabel (mainProofLabel), { backupNonce.data(), backupNonce.size() },
                              { mainNonce.data(), mainNonce.size() } });
}

LinkMac backupProof (const Bytes& sharedKey, const LinkNonce& backupNonce, const LinkNonce& mainNonce)
{
    return hmac (sharedKey, { linkCryptoLabel (backupProofLabel), { backupNonce.data(), backupNonce.size() },
                              { mainNonce.data(), mainNonce.size() } });
}

Bytes sessionKey (const Bytes& sharedKey, const LinkNonce& backupNonce, const LinkNonce& mainNonce)
{
    const auto mac = hmac (sharedKey, { linkCryptoLabel (sessionKeyLabel), { backupNonce.data(), backupNonce.size() },
                                        { mainNonce.data(), mainNonce.size() } });
    return Bytes (mac.begin(), mac.end());
}

LinkMac frameMac (const Bytes& key, LinkRole sender, std::uint64_t sequence, const std::uint8_t* message, size_t size)
{
    std::uint8_t header[9];
    header[0] = static_cast<std::uint8_t> (sender);
    // The sequence goes in big-endian, so 258 ends in the bytes 1 and 2 on every machine. The
    // header always has nine bytes, which fixes where the message starts.
    for (int i = 0; i < 8; ++i)
        header[1 + i] = static_cast<std::uint8_t> (sequence >> (56 - 8 * i));
    return hmac (key, { { header, sizeof (header) }, { message, size } });
}

bool sameMac (const LinkMac& a, const LinkMac& b)
{
    // CRYPTO_memcmp returns 0 for equal contents and does not stop at the first difference.
    return CRYPTO_memcmp (a.data(), b.data(), a.size()) == 0;
}

void wipe (Bytes& key)
{
    // clear() alone would leave the bytes in memory, and a plain memset before it could be
    // optimised away.
    if (! key.empty())
        OPENSSL_cleanse (key.data(), key.size());
    key.clear();
}
} // namespace LinkCrypto
