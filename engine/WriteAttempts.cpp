/*
 * Reduces a file descriptor to the 64-bit key under which WriteAttempts counts failures and
 * records whole writes.
 */
#include "WriteAttempts.h"

#include "JsonValues.h"

namespace olvo
{

uint64_t WriteAttempts::fingerprintOf (const juce::var& descriptor)
{
    const auto* object = descriptor.getDynamicObject();
    // Anything but an object hashes to 0.
    if (object == nullptr)
        return 0;

    // The "|" keeps neighbouring fields from running together; file_data loses its whitespace, so
    // a reflowed Base64 text gives the same key.
    const auto text = json::text (object->getProperty ("program_code")) + "|"
                    + json::text (object->getProperty ("version_major")) + "|"
                    + json::text (object->getProperty ("version_minor")) + "|"
                    + json::text (object->getProperty ("version_tertiary")) + "|"
                    + json::withoutWhitespace (json::text (object->getProperty ("file_data")));

    // FNV-1a offset basis; each byte is XORed in, then multiplied by the FNV prime.
    uint64_t hash = 14695981039346656037ull;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        hash = (hash ^ static_cast<uint8_t> (*p)) * 1099511628211ull;
    return hash;
}

} // namespace olvo
