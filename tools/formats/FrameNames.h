// The names that the model definitions give the frames' IDs, made safe for
// text (see Sanitize.h), for every recorder and output; and the same names
// made into one level of an MQTT topic, one part of an OSC address or one
// transform frame, unique among their neighbours. A name may hold any byte;
// a level holds only printable ASCII that its syntax allows, is never empty,
// and is short.
#pragma once

#include <kinlume/KinlumeObjects.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinlume::tools {

// A rigid body (skeleton 0) or a skeleton's segment: (skeleton ID, ID).
using ObjectKey = std::pair<int32_t, int32_t>;

// How one output spells the names of the objects of one scope (the rigid
// bodies of a topic, the segments of one skeleton, the transform frames).
struct Spelling {
    std::string (*clean)(std::string_view name);
    std::string (*fallback)(ObjectKey key);  // an object whose name is empty or not defined
    std::string (*suffix)(ObjectKey key);    // added to tell it from another of the same name
};

// Every object of a scope under a name of its own. A name wanted by several
// objects stays with the first (the lowest key); the others get their
// suffix, then "_2", "_3", ... until the name is one that no object and no
// reserved word takes. An object the definitions do not name (the server
// sends an ID it never defined) gets its fallback, suffixed the same way
// when a defined object has it: its name does not depend on what else a
// frame holds, and never takes a defined object's name.
class UniqueNames {
public:
    explicit UniqueNames(const Spelling& spelling) : m_Spelling(spelling) {}
    UniqueNames(const std::map<ObjectKey, std::string>& names, const Spelling& spelling, std::set<std::string> reserved = {});

    std::string For(ObjectKey key) const;

private:
    // `wanted`, or with "_2", "_3", ... added: the first that is not taken.
    std::string Free(const std::string& wanted) const;

    Spelling m_Spelling;
    std::map<ObjectKey, std::string> m_Names;
    std::set<std::string> m_Taken;  // the reserved words and every name given
};

// The spellings of the outputs: MQTT topic levels and OSC address parts
// fall back to the ID and add "_ID"; transform frames fall back to
// "rigid_body_ID" or "skeleton_S_segment_ID" and add "_S_ID".
extern const Spelling kTopicSpelling;
extern const Spelling kOscSpelling;
extern const Spelling kFrameSpelling;

struct FrameNames {
    std::map<int32_t, std::string> bodies;                          // rigid body ID -> name
    std::map<int32_t, std::string> skeletons;                       // skeleton ID -> name
    std::map<std::pair<int32_t, int32_t>, std::string> segments;    // (skeleton ID, segment ID) -> name
    std::map<std::pair<int32_t, int32_t>, int32_t> segmentParents;  // (skeleton ID, segment ID) -> parent segment ID
    std::map<std::string, std::vector<std::string>> setMarkers;     // marker set name (as sent) -> marker names
    // The transform frame of every rigid body and segment, none "world"
    // (FrameIds of the names above: NamesFromModels fills it in).
    UniqueNames frames{kFrameSpelling};
};

FrameNames NamesFromModels(const KinlumeML::DataDescriptorList& models);

// The transform frames of the bodies and segments of `names`: their names,
// unique among all of them.
UniqueNames FrameIds(const FrameNames& names);

// MQTT: no '/', '+', '#' (level separator and wildcards), no NUL or control
// characters, no blanks, ASCII only; an empty name becomes "_".
std::string TopicLevel(std::string_view name);

// OSC: additionally none of the pattern characters "*?,[]{}" and no blanks.
std::string OscPart(std::string_view name);

// The rigid bodies (keys (0, ID)) or the skeletons (keys (0, skeleton ID)) of the names, spelled for one output.
UniqueNames UniqueLevels(const std::map<int32_t, std::string>& names, const Spelling& spelling);

// The segments of one skeleton spelled for OSC, without the skeleton's name
// in front where the segment's name repeats it ("Actor_Hip" of "Actor" is "Hip").
UniqueNames SegmentParts(const FrameNames& names, int32_t skeleton);

}  // namespace kinlume::tools
