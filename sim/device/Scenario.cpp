// The scenario language: one command per line that drives the simulated device over time (see README.md).

#include "DeviceModel.h"

#include <climits>
#include <optional>
#include <sstream>

namespace olvo::sim::detail
{

namespace
{
    using Args = std::vector<std::string>;
    using Action = std::function<void (DeviceModel&)>;

    /** A parse failure: its message becomes the error text. */
    struct Bad
    {
        // Thrown by every parser in this file and caught only in parseScenario, which puts "line
        // N: " in front of it.
        std::string message;
    };

    /** Decimal, or hexadecimal with 0x; a leading '-' only when allowed. Checked against [lo, hi]. */
    int64_t number (const std::string& text, int64_t lo, int64_t hi, const std::string& what)
    {
        // Parsed by hand so the accepted forms are exact: an optional '-', an optional 0x or 0X
        // prefix, then digits of that base and nothing else. For example number ("0x1F", 0, 255,
        // ...) gives 31, while "1F" with no prefix fails on the F as a bad decimal digit.
        size_t i = 0;
        bool negative = false;

        // The sign is taken only when the range admits negatives. For lo >= 0 a leading '-' stays
        // in the text and fails below as a bad digit, so "-5" for a 0..255 value reports a bad
        // number, not out of range.
        if (i < text.size() && text[i] == '-' && lo < 0)
        {
            negative = true;
            ++i;
        }

        int base = 10;

        // The prefix counts only with at least one character after it: "0x" alone keeps base 10,
        // parses the 0 and then fails on the x.
        if (text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        {
            base = 16;
            i += 2;
        }

        // Rejects an empty string and a lone '-', which would otherwise give 0.
        if (i >= text.size())
            throw Bad { "bad number '" + text + "' for " + what };

        int64_t value = 0;

        for (; i < text.size(); ++i)
        {
            const char c = text[i];
            int digit;

            // Spaces, '+', a second '-' or a hex letter in a decimal number all fail here.
            if (c >= '0' && c <= '9')                       digit = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')    digit = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')    digit = c - 'A' + 10;
            else throw Bad { "bad number '" + text + "' for " + what };

            value = value * base + digit;

            // Stopping once the magnitude passes 2^40 keeps the sum far from int64_t overflow,
            // since one more step gives at most 16 * 2^40 + 15. Every range used in this file lies
            // within plus or minus 2^40, so the cap never rejects a number that the range check
            // would accept.
            if (value > (int64_t) 1 << 40)
                throw Bad { "number '" + text + "' out of range for " + what };
        }

        // Negating after the loop makes -2^40 the lowest reachable value, well below INT32_MIN.
        if (negative)
            value = -value;

        // The message names the allowed range, e.g. "number '300' out of range for charge
        // (0..255)".
        if (value < lo || value > hi)
            throw Bad { "number '" + text + "' out of range for " + what + " (" + std::to_string (lo) + ".."
                        + std::to_string (hi) + ")" };

        return value;
    }

    // Unlike plain getline splitting, this keeps a trailing empty field: "1,2," gives three parts,
    // so "1.2." fails a two-part count instead of passing as "1.2". Empty text gives no parts, and
    // "a,,b" gives an empty middle part that number () later rejects.
    std::vector<std::string> split (const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream in (text);

        while (std::getline (in, part, separator))
            parts.push_back (part);

        if (! text.empty() && text.back() == separator)
            parts.push_back ({});

        return parts;
    }

    /** "a.b" or "a.b.c" version numbers. */
    std::array<int, 3> versionNumbers (const std::string& text, int parts, const std::string& what)
    {
        const auto fields = split (text, '.');

        if ((int) fields.size() != parts)
            throw Bad { "bad version '" + text + "' for " + what };

        // Fields beyond parts stay zero, so a two-part version comes back as {a, b, 0}.
        std::array<int, 3> v {};

        for (int i = 0; i < parts; ++i)
            v[(size_t) i] = (int) number (fields[(size_t) i], 0, i < 2 ? 255 : 65535, what);

        return v;
    }

    /** key=value arguments; only the listed keys, each at most once, and at least one of them. */
    std::map<std::string, std::string> keyValues (const Args& args, const std::set<std::string>& allowed)
    {
        std::map<std::string, std::string> values;

        for (const auto& arg : args)
        {
            // Only the first '=' splits, so a value may itself contain '=' and may be empty;
            // "serial=" gives an empty serial.
            const auto eq = arg.find ('=');

            if (eq == std::string::npos || eq == 0)
                throw Bad { "expected key=value, got '" + arg + "'" };

            const auto key = arg.substr (0, eq);

            if (allowed.count (key) == 0)
                throw Bad { "unknown key '" + key + "'" };

            // emplace returns false for a key already present, which is how a repeated key is
            // caught.
            if (! values.emplace (key, arg.substr (eq + 1)).second)
                throw Bad { "key '" + key + "' given twice" };
        }

        // So every command parsed through here needs at least one argument, even when all of its
        // keys are optional.
        if (values.empty())
            throw Bad { "expected at least one key=value" };

        return values;
    }

    void expectCount (const Args& args, size_t n)
    {
        if (args.size() != n)
            throw Bad { "expected " + std::to_string (n) + " argument" + (n == 1 ? "" : "s") + ", got "
                        + std::to_string (args.size()) };
    }

    //==============================================================================
    Action parseIdentity (const Args& args)
    {
        // Each key is optional, and only the keys given are captured and later applied, so
        // "identity serial=X" leaves the UID and version as they are.
        auto values = keyValues (args, { "serial", "uid", "version" });
        std::optional<std::string> serial;
        std::optional<std::array<uint32_t, 4>> uid;
        std::optional<std::array<int, 3>> version;

        if (values.count ("serial"))
        {
            if (values["serial"].size() > 32)
                throw Bad { "serial longer than 32 characters" };

            serial = values["serial"];
        }

        if (values.count ("uid"))
        {
            // Four comma-separated words, each decimal or 0x hex, e.g. uid=0x12AB,0,0xFFFFFFFF,1;
            // a trailing comma makes five parts and fails.
            const auto words = split (values["uid"], ',');

            if (words.size() != 4)
                throw Bad { "uid needs four words, as uid=1,2,3,4" };

            std::array<uint32_t, 4> w {};

            for (size_t i = 0; i < 4; ++i)
                w[i] = (uint32_t) number (words[i], 0, 0xFFFFFFFFLL, "uid");

            uid = w;
        }

        if (values.count ("version"))
            version = versionNumbers (values["version"], 3, "version");

        // The parsed optionals are captured by value, so the action can run later, at its
        // scheduled time, without the argument strings.
        return [=] (DeviceModel& d)
        {
            if (serial)  d.setSerial (*serial);
            if (uid)     d.setUid (*uid);
            if (version) d.setFirmwareVersion ((*version)[0], (*version)[1], (*version)[2]);
        };
    }

    Action parseBattery (const Args& args)
    {
        auto values = keyValues (args, { "first", "second", "reference" });
        std::optional<uint16_t> first, second, reference;

        if (values.count ("first"))     first = (uint16_t) number (values["first"], 0, 0xFFFF, "first");
        if (values.count ("second"))    second = (uint16_t) number (values["second"], 0, 0xFFFF, "second");
        if (values.count ("reference")) reference = (uint16_t) number (values["reference"], 0, 0xFFFF, "reference");

        return [=] (DeviceModel& d)
        {
            // A reading that is not given keeps its value.
            if (first || second)
                d.setBattery (first.value_or (d.batteryFirst()), second.value_or (d.batterySecond()));

            // The reference is independent of the two readings, so "battery reference=N" alone
            // leaves first and second untouched.
            if (reference)
                d.setBatteryReference (*reference);
        };
    }

    Action parseSlot (const Args& args)
    {
        // The slot number is positional and comes first; the rest must be key=value, and keyValues
        // needs at least one, so "slot 2" alone is rejected.
        if (args.empty())
            throw Bad { "expected a slot number 0..5" };

        const int slot = (int) number (args[0], 0, 5, "slot");
        auto values = keyValues (Args (args.begin() + 1, args.end()), { "name", "code", "version" });
        std::optional<std::string> name;
        std::optional<uint32_t> code;
        std::optional<std::array<int, 3>> version;

        if (values.count ("name"))
        {
            if (values["name"].size() > 32)
                throw Bad { "name longer than 32 characters" };

            name = values["name"];
        }

        if (values.count ("code"))      code = (uint32_t) number (values["code"], 0, 0xFFFFFFFFLL, "code");
        if (values.count ("version"))   version = versionNumbers (values["version"], 2, "version");

        return [=] (DeviceModel& d)
        {
            // Read-modify-write: starting from the slot's current entry means fields not named on
            // the line keep their values.
            auto entry = d.slotEntry (slot);

            if (name)
            {
                // All 32 bytes are cleared first so a shorter new name leaves no tail of the old
                // one; the 32-character limit checked while parsing keeps the copy inside the
                // array.
                entry.name.fill (0);
                std::copy (name->begin(), name->end(), entry.name.begin());
            }

            if (code)
                entry.code = *code;

            if (version)
            {
                // versionNumbers limited both parts to 0..255, so these casts lose nothing.
                entry.major = (uint8_t) (*version)[0];
                entry.minor = (uint8_t) (*version)[1];
            }

            d.setSlotEntry (slot, entry);
        };
    }

    bool onOff (const std::string& text)
    {
        // Matching is exact and case-sensitive, so "On" fails.
        if (text == "on")   return true;
        if (text == "off")  return false;
        throw Bad { "expected on or off, got '" + text + "'" };
    }

    //==============================================================================
    Action parseCommand (const std::string& command, const Args& args)
    {
        // Each branch checks its arguments now and returns a closure; the device is touched only
        // when that closure is applied at the step's time. A new command needs only its own branch
        // before the final throw.
        if (command == "plug")      { expectCount (args, 0); return [] (DeviceModel& d) { d.plug(); }; }
        if (command == "unplug")    { expectCount (args, 0); return [] (DeviceModel& d) { d.unplug(); }; }
        if (command == "identity")  return parseIdentity (args);
        if (command == "battery")   return parseBattery (args);
        if (command == "slot")      return parseSlot (args);

        if (command == "mode")
        {
            expectCount (args, 1);

            // Only these two spellings are accepted; the flag is worked out once here and stored
            // in the closure.
            if (args[0] != "normal" && args[0] != "boot-loader")
                throw Bad { "expected normal or boot-loader, got '" + args[0] + "'" };

            const bool boot = args[0] == "boot-loader";
            return [=] (DeviceModel& d) { d.setBootLoaderMode (boot); };
        }

        if (command == "charge")
        {
            expectCount (args, 1);
            const auto state = (uint8_t) number (args[0], 0, 255, "charge");
            return [=] (DeviceModel& d) { d.setChargeState (state); };
        }

        if (command == "clock")
        {
            expectCount (args, 1);
            // The full int32_t range, negatives included; here the range check, not number's 2^40
            // cap, sets the limit.
            const auto seconds = (int32_t) number (args[0], INT32_MIN, INT32_MAX, "clock");
            return [=] (DeviceModel& d) { d.setDeviceClock (seconds); };
        }

        if (command == "log")
        {
            // Any number of words, none included: "log" with no arguments sets an empty log.
            std::vector<uint32_t> words;

            for (const auto& a : args)
                words.push_back ((uint32_t) number (a, 0, 0xFFFFFFFFLL, "log word"));

            return [=] (DeviceModel& d) { d.setLogWords (words); };
        }

        if (command == "settings")
        {
            // Bytes not given stay zero in the 32-byte record, so "settings 1 2" sets bytes 0 and
            // 1 and zeroes the rest.
            if (args.size() > 32)
                throw Bad { "settings takes at most 32 bytes" };

            std::array<uint8_t, 32> record {};

            for (size_t i = 0; i < args.size(); ++i)
            {
                const auto& a = args[i];
                // Bytes are always hexadecimal: an unprefixed token gets "0x" in front, so "10"
                // means 16 and "ff" means 255, while "0x10" is taken as it is.
                const bool prefixed = a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X');
                record[i] = (uint8_t) number (prefixed ? a : "0x" + a, 0, 255, "settings byte");
            }

            return [=] (DeviceModel& d) { d.setSettings (record); };
        }

        if (command == "fail-checksum")
        {
            auto values = keyValues (args, { "block", "attempt" });

            // keyValues accepts either key alone; this line insists on both.
            if (values.size() != 2)
                throw Bad { "fail-checksum needs block= and attempt=" };

            // Block 0 cannot be targeted, because the range starts at 1.
            const int block = (int) number (values["block"], 1, 255, "block");

            // "every" is the only non-numeric attempt and picks the permanent failure instead of
            // one armed attempt.
            if (values["attempt"] == "every")
                return [=] (DeviceModel& d) { d.failChecksumAlways (block); };

            const int attempt = (int) number (values["attempt"], 1, 1000000, "attempt");
            return [=] (DeviceModel& d) { d.failChecksumOn (block, attempt); };
        }

        if (command == "slow-completion")
        {
            auto values = keyValues (args, { "reads", "ms" });
            // Either key may be left out and then counts as 0; with both left out, keyValues has
            // already thrown.
            const int reads = values.count ("reads") ? (int) number (values["reads"], 0, 1000000, "reads") : 0;
            const int ms = values.count ("ms") ? (int) number (values["ms"], 0, 100000000, "ms") : 0;
            return [=] (DeviceModel& d) { d.slowCompletion (reads, ms); };
        }

        if (command == "stray-reply")
        {
            expectCount (args, 1);
            const auto code = (uint8_t) number (args[0], 0, 255, "stray-reply");
            return [=] (DeviceModel& d) { d.strayReplyNext (code); };
        }

        if (command == "late-reply" || command == "short-reply")
        {
            const bool late = command == "late-reply";
            // The two commands share their parsing and differ only in the second key and its
            // limit: reads up to 1000000 for late-reply, length up to 64 for short-reply.
            const std::string amountKey = late ? "reads" : "length";
            auto values = keyValues (args, { "command", amountKey });

            if (values.size() != 2)
                throw Bad { command + " needs command= and " + amountKey + "=" };

            const auto code = (uint8_t) number (values["command"], 0, 255, "command");
            const int amount = (int) number (values[amountKey], 0, late ? 1000000 : 64, amountKey);

            if (late)
                return [=] (DeviceModel& d) { d.lateReplyNext (code, amount); };

            return [=] (DeviceModel& d) { d.shortReplyNext (code, amount); };
        }

        if (command == "no-reply")
        {
            // Mixed forms: the first argument must be command=<code> and the second on or off, as
            // in "no-reply command=5 on".
            if (args.size() != 2)
                throw Bad { "no-reply needs command= and on or off" };

            // Wrapping the single argument lets keyValues reject a wrong key or a missing '='.
            auto values = keyValues ({ args[0] }, { "command" });
            const auto code = (uint8_t) number (values["command"], 0, 255, "command");
            const bool on = onOff (args[1]);
            return [=] (DeviceModel& d) { d.neverAnswer (code, on); };
        }

        if (command == "refuse-open" || command == "fail-code-swap" || command == "busy-blocks")
        {
            expectCount (args, 1);
            const bool on = onOff (args[0]);

            // The three on/off toggles share their parsing; refuse-open is the case left after the
            // two checks.
            if (command == "fail-code-swap")
                return [=] (DeviceModel& d) { d.failCodeSwap (on); };

            if (command == "busy-blocks")
                return [=] (DeviceModel& d) { d.neverFinishBlocks (on); };

            return [=] (DeviceModel& d) { d.refuseOpen (on); };
        }

        if (command == "unplug-after-commands")
        {
            expectCount (args, 1);
            const int n = (int) number (args[0], 0, 100000000, "unplug-after-commands");
            return [=] (DeviceModel& d) { d.unplugAfterCommands (n); };
        }

        if (command == "unplug-after-block")
        {
            expectCount (args, 1);
            // The range starts at -1 so that a scenario can disarm it; 0..255 name a flash block.
            const int block = (int) number (args[0], -1, 255, "unplug-after-block");
            return [=] (DeviceModel& d) { d.unplugAfterBlock (block); };
        }

        if (command == "state-file")
        {
            expectCount (args, 1);
            // The path is one token taken verbatim, so it cannot hold whitespace, and it cannot
            // hold '#' either, because parseScenario cuts everything from '#' on.
            const auto path = args[0];
            return [=] (DeviceModel& d) { d.setStateFile (path); };
        }

        if (command == "plug-file")
        {
            expectCount (args, 1);
            const auto path = args[0];
            return [=] (DeviceModel& d) { d.setPlugFile (path); };
        }

        if (command == "restart-delays")
        {
            expectCount (args, 2);
            // Positional: the detach delay comes first, then the attach delay, both in
            // milliseconds.
            const int detach = (int) number (args[0], 0, 100000000, "detach delay");
            const int attach = (int) number (args[1], 0, 100000000, "attach delay");
            return [=] (DeviceModel& d) { d.setRestartDelays (detach, attach); };
        }

        throw Bad { "unknown command '" + command + "'" };
    }
}

//==============================================================================
bool parseScenario (const std::string& text, std::vector<ScenarioStep>& steps, std::string& error)
{
    // Lines are read one by one, and the counter advances for every line, blank and comment lines
    // included, so error messages point at the line as written.
    std::istringstream in (text);
    std::string line;
    int lineNumber = 0;

    while (std::getline (in, line))
    {
        ++lineNumber;

        // A '#' anywhere starts a comment, even inside an argument.
        if (auto hash = line.find ('#'); hash != std::string::npos)
            line.erase (hash);

        std::istringstream words (line);
        Args tokens;

        // Any run of whitespace separates tokens.
        for (std::string w; words >> w;)
            tokens.push_back (w);

        if (tokens.empty())
            continue;

        try
        {
            ScenarioStep step;
            step.line = lineNumber;
            size_t first = 0;

            // An optional "at <ms>" prefix, with ms from 0 to 2^40, sets the step's time; without
            // it atMs keeps whatever default ScenarioStep gives it.
            if (tokens[0] == "at")
            {
                // Both the time and a command name must follow "at".
                if (tokens.size() < 3)
                    throw Bad { "expected 'at <ms> <command>'" };

                step.atMs = number (tokens[1], 0, (int64_t) 1 << 40, "at");
                first = 2;
            }

            // The command name is the token after the optional prefix, and the tokens after it
            // become its arguments.
            step.apply = parseCommand (tokens[first], Args (tokens.begin() + (long) first + 1, tokens.end()));
            steps.push_back (std::move (step));
        }
        catch (const Bad& bad)
        {
            error = "line " + std::to_string (lineNumber) + ": " + bad.message;
            // All or nothing: the first bad line empties steps, including any steps the caller
            // passed in, and stops reading, so later lines are never checked.
            steps.clear();
            return false;
        }
    }

    // Text without a single command still succeeds and leaves steps as they were.
    return true;
}

} // namespace olvo::sim::detail
