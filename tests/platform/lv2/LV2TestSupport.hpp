#pragma once
// A host's side of the LV2 event tests: a URID map and atom sequences built with the atom forge.

#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace kxtest::lv2 {

/// Maps each new URI to the next number, from 1.
class UridMap {
public:
    UridMap() : map_{this, &UridMap::mapUri} {}
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID_Map& map() { return map_; }
    LV2_URID operator()(const char* uri) { return mapUri(this, uri); }

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto& uris = static_cast<UridMap*>(handle)->uris_;
        return uris.try_emplace(uri, static_cast<LV2_URID>(uris.size() + 1)).first->second;
    }

    // Looked up for every forge a test builds, so a hash map: a test that builds one per block
    // of one frame spent a tenth of its time searching a list.
    std::unordered_map<std::string, LV2_URID> uris_;
    LV2_URID_Map map_;
};

/// A number of a Position object and the atom type it is sent as.
struct PositionField {
    enum class Type { Float, Double, Int, Long, String };
    const char* key;
    double value;
    Type type = Type::Float;
};

/// One run's input sequence, in frames.
class SequenceBuilder {
public:
    explicit SequenceBuilder(UridMap& map, std::size_t bytes = 4096) : map_(map), buffer_((bytes + 7) / 8) {
        lv2_atom_forge_init(&forge_, &map.map());
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size() * 8);
        lv2_atom_forge_sequence_head(&forge_, &frame_, 0);
    }

    /// Returns the byte offset of the atom's body in the sequence.
    std::size_t midi(std::vector<std::uint8_t> bytes, std::int64_t frame = 0) {
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_atom(&forge_, static_cast<std::uint32_t>(bytes.size()), map_(LV2_MIDI__MidiEvent));
        const std::size_t body = forge_.offset;
        if (!bytes.empty()) lv2_atom_forge_write(&forge_, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return body;
    }

    /// Returns the byte offset of the object's atom header.
    std::size_t position(std::initializer_list<PositionField> fields, std::int64_t frame = 0,
                         const char* objectType = LV2_TIME__Position) {
        lv2_atom_forge_frame_time(&forge_, frame);
        const std::size_t atom = forge_.offset;
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge_, &object, 0, map_(objectType));
        for (const PositionField& field : fields) {
            lv2_atom_forge_key(&forge_, map_(field.key));
            switch (field.type) {
            case PositionField::Type::Float: lv2_atom_forge_float(&forge_, static_cast<float>(field.value)); break;
            case PositionField::Type::Double: lv2_atom_forge_double(&forge_, field.value); break;
            case PositionField::Type::Int: lv2_atom_forge_int(&forge_, static_cast<std::int32_t>(field.value)); break;
            case PositionField::Type::Long: lv2_atom_forge_long(&forge_, static_cast<std::int64_t>(field.value)); break;
            case PositionField::Type::String: lv2_atom_forge_string(&forge_, "120", 3); break;
            }
        }
        lv2_atom_forge_pop(&forge_, &object);
        return atom;
    }

    void intAtom(std::int32_t value, std::int64_t frame = 0) {
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_int(&forge_, value);
    }

    /// The finished sequence (building stops here).
    LV2_Atom_Sequence* sequence() {
        if (!popped_) lv2_atom_forge_pop(&forge_, &frame_);
        popped_ = true;
        return reinterpret_cast<LV2_Atom_Sequence*>(buffer_.data());
    }
    /// Starts an empty sequence in the same buffer, for the next block.
    void clear() {
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size() * 8);
        lv2_atom_forge_sequence_head(&forge_, &frame_, 0);
        popped_ = false;
    }
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(buffer_.data()); }
    /// Where the next atom would go.
    std::size_t offset() const { return forge_.offset; }

private:
    UridMap& map_;
    std::vector<std::uint64_t> buffer_;
    LV2_Atom_Forge forge_;
    LV2_Atom_Forge_Frame frame_;
    bool popped_ = false;
};

} // namespace kxtest::lv2
