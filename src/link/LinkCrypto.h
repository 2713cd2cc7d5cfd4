#pragma once

#include "link/LinkMessages.h"

#include <cstdint>
#include <vector>

//==============================================================================
/**
    The link's cryptography, all of it OpenSSL's: HMAC-SHA256, the random nonces and
    the constant-time comparison.

    Both sides prove the shared key over both fresh nonces, each with its own label,
    so a proof seen on one connection is worth nothing on the next one nor in the
    other direction. The session key of a connection is an HMAC of the shared key
    over both nonces; frames are authenticated with it, never with the shared key.
*/
namespace LinkCrypto
{
using Bytes = std::vector<std::uint8_t>;

/** Fresh random bytes; false when the generator failed (the caller then refuses to link). */
bool randomNonce (LinkNonce& nonce);

/** HMAC-SHA256 of the pieces, one after another, under `key`. */
LinkMac hmac (const Bytes& key, std::initializer_list<std::pair<const std::uint8_t*, size_t>> pieces);

/** The main's proof (sent in the challenge) and the backup's (sent in the response). */
LinkMac mainProof (const Bytes& sharedKey, const LinkNonce& backupNonce, const LinkNonce& mainNonce);
LinkMac backupProof (const Bytes& sharedKey, const LinkNonce& backupNonce, const LinkNonce& mainNonce);

/** The key that authenticates this connection's frames. */
Bytes sessionKey (const Bytes& sharedKey, const LinkNonce& backupNonce, const LinkNonce& mainNonce);

/** The MAC of an authenticated frame: over the direction, the sequence number and the message. */
LinkMac frameMac (const Bytes& sessionKey, LinkRole sender, std::uint64_t sequence, const std::uint8_t* message, size_t size);

/** Compares in constant time. */
bool sameMac (const LinkMac& a, const LinkMac& b);

/** Overwrites key material before it is freed. */
void wipe (Bytes& key);
} // namespace LinkCrypto
