/*
 * Turns published JSON bytes into typed records, or into nothing when a document breaks a rule.
 * The bytes are parsed first; decodeObject() then gives a FieldReader and a default record to a
 * lambda that fills the fields one after another. A broken field does not stop the filling: it
 * clears the reader's flag, which decodeObject() checks once at the end before it lets the record
 * out. The lease list goes through the same path element by element.
 */
#include "AppRecords.h"

#include "protocol/AppDocumentFields.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace orvanta {
namespace {

using Json = nlohmann::json;

/// Reads the fields of one JSON object; `valid` turns false at the first broken rule.
class FieldReader {
public:
    explicit FieldReader(const Json& object) : object_(object) {}

    // Conclusive only after the last field has been read; once false it stays false.
    bool valid() const { return valid_; }

    std::string text(const char* key) { return required(key, &FieldReader::asText); }
    bool boolean(const char* key) { return required(key, &FieldReader::asBoolean); }
    double date(const char* key) { return required(key, &FieldReader::asDate); }
    std::int32_t processIdentifier(const char* key) {
        return required(key, &FieldReader::asProcessIdentifier);
    }
    std::vector<std::string> texts(const char* key) { return required(key, &FieldReader::asTexts); }

    std::optional<std::string> optionalText(const char* key) {
        return optional(key, &FieldReader::asText);
    }
    std::optional<double> optionalDate(const char* key) {
        return optional(key, &FieldReader::asDate);
    }
    std::optional<std::int32_t> optionalProcessIdentifier(const char* key) {
        return optional(key, &FieldReader::asProcessIdentifier);
    }

private:
    // Points to one of the as... functions below, which return nothing for a value they do not
    // accept. T is deduced from the function passed.
    template <typename T>
    using Conversion = std::optional<T> (*)(const Json&);

    template <typename T>
    T required(const char* key, Conversion<T> convert) {
        // optional() returns nothing for a missing key, for null and for a wrong type alike, so
        // the one check below makes all three break the document.
        std::optional<T> value = optional(key, convert);
        if (!value) {
            valid_ = false;
            // A placeholder that lets the fill run on; the record holding it is discarded because
            // valid_ is now false.
            return T{};
        }
        return std::move(*value);
    }

    template <typename T>
    std::optional<T> optional(const char* key, Conversion<T> convert) {
        auto found = object_.find(key);
        // An explicit null counts as absent, so a pauseReason of null reads the same as no
        // pauseReason and leaves valid_ alone.
        if (found == object_.end() || found->is_null()) {
            return std::nullopt;
        }
        std::optional<T> value = convert(*found);
        // Optional fields forgive absence only: a value that is present but does not convert still
        // breaks the document.
        if (!value) {
            valid_ = false;
        }
        return value;
    }

    static std::optional<std::string> asText(const Json& value) {
        if (!value.is_string()) {
            return std::nullopt;
        }
        return value.get<std::string>();
    }
    static std::optional<bool> asBoolean(const Json& value) {
        if (!value.is_boolean()) {
            return std::nullopt;
        }
        return value.get<bool>();
    }
    static std::optional<double> asDate(const Json& value) {
        // Integers are accepted as well as fractions, so 700 reads as 700.0.
        if (!value.is_number()) {
            return std::nullopt;
        }
        return value.get<double>();
    }
    static std::optional<std::int32_t> asProcessIdentifier(const Json& value) {
        constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
        constexpr auto highest = std::numeric_limits<std::int32_t>::max();
        // The parser stores non-negative integers as unsigned, and is_number_integer() is true for
        // those too, so this branch has to come first. Otherwise 18446744073709551615 would be
        // read as a signed 64-bit -1 and pass the range check below.
        if (value.is_number_unsigned()) {
            auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(highest)) {
                return std::nullopt;
            }
            return static_cast<std::int32_t>(number);
        }
        // From parsed text only negative integers get this far: -2147483648 is accepted,
        // -2147483649 is not.
        if (value.is_number_integer()) {
            auto number = value.get<std::int64_t>();
            if (number < lowest || number > highest) {
                return std::nullopt;
            }
            return static_cast<std::int32_t>(number);
        }
        // A number written with a fraction or an exponent is stored as floating point, so 12.0 and
        // 1e3 end here although their values are whole.
        return std::nullopt;
    }
    static std::optional<std::vector<std::string>> asTexts(const Json& value) {
        if (!value.is_array()) {
            return std::nullopt;
        }
        std::vector<std::string> result;
        result.reserve(value.size());
        for (const Json& element : value) {
            // One element that is not a string rejects the whole array, while an empty array gives
            // a valid empty list.
            if (!element.is_string()) {
                return std::nullopt;
            }
            result.push_back(element.get<std::string>());
        }
        return result;
    }

    // Borrowed, not copied: the JSON object must outlive the reader.
    const Json& object_;
    bool valid_ = true;
};

Json parse(std::string_view bytes) {
    // Without exceptions: a broken document comes back as a discarded value.
    return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

/// The record that `fill` reads from `object`: nothing when it is no object, or when a field
/// that `fill` asks for is missing or of the wrong type.
template <typename Record, typename Fill>
std::optional<Record> decodeObject(const Json& object, Fill fill) {
    // The discarded value of a failed parse is not an object either, so broken bytes are turned
    // away here, before any key lookup.
    if (!object.is_object()) {
        return std::nullopt;
    }
    FieldReader read(object);
    Record record;
    fill(read, record);
    if (!read.valid()) {
        return std::nullopt;
    }
    return record;
}

std::optional<WakeLease> decodeWakeLease(const Json& object) {
    return decodeObject<WakeLease>(object, [](FieldReader& read, WakeLease& lease) {
        lease.id = read.text(LeaseField::id);
        lease.name = read.text(LeaseField::name);
        lease.createdAt = read.date(LeaseField::createdAt);
        lease.expiresAt = read.date(LeaseField::expiresAt);
        // A lease without an owner is fine, but an owner of the wrong type or out of range rejects
        // the lease.
        lease.ownerProcessIdentifier =
            read.optionalProcessIdentifier(LeaseField::ownerProcessIdentifier);
    });
}

} // namespace

std::optional<SessionStatus> decodeSessionStatus(std::string_view bytes) {
    // The parsed document is a temporary that lives until this full expression ends, which covers
    // the reader's reference to it during the fill.
    return decodeObject<SessionStatus>(parse(bytes), [](FieldReader& read, SessionStatus& status) {
        status.processIdentifier = read.processIdentifier(StatusField::processIdentifier);
        status.active = read.boolean(StatusField::active);
        status.preventingSleep = read.boolean(StatusField::preventingSleep);
        status.automatic = read.boolean(StatusField::automatic);
        status.keepDisplayOn = read.boolean(StatusField::keepDisplayOn);
        status.profile = read.text(StatusField::profile);
        status.startedAt = read.optionalDate(StatusField::startedAt);
        status.deadline = read.optionalDate(StatusField::deadline);
        status.reasons = read.texts(StatusField::reasons);
        status.pauseReason = read.optionalText(StatusField::pauseReason);
    });
}

std::optional<CommandReceipt> decodeCommandReceipt(std::string_view bytes) {
    return decodeObject<CommandReceipt>(parse(bytes),
                                        [](FieldReader& read, CommandReceipt& receipt) {
                                            receipt.requestID = read.text(ReceiptField::requestID);
                                            receipt.success = read.boolean(ReceiptField::success);
                                            receipt.message = read.text(ReceiptField::message);
                                            receipt.value = read.optionalText(ReceiptField::value);
                                        });
}

std::optional<std::vector<WakeLease>> decodeWakeLeases(std::string_view bytes) {
    Json document = parse(bytes);
    // Broken bytes and other JSON types give nothing, whereas an empty array passes and gives an
    // empty list.
    if (!document.is_array()) {
        return std::nullopt;
    }
    std::vector<WakeLease> leases;
    leases.reserve(document.size());
    for (const Json& element : document) {
        std::optional<WakeLease> lease = decodeWakeLease(element);
        if (!lease) {
            return std::nullopt;
        }
        leases.push_back(std::move(*lease));
    }
    return leases;
}

} // namespace orvanta
