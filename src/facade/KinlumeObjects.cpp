// Constructors of the object model: every array at its full length, each
// element its own default object, every text 256 spaces. A frame object is
// its five top-level arrays and its 200 marker-set names; every other array
// lives inside its element.
#include <kinlume/KinlumeClientML.h>
#include <kinlume/KinlumeObjects.h>

namespace KinlumeML {

namespace {
std::string DefaultText() { return std::string(Capacity::NameLength, ' '); }
}  // namespace

DataDescriptor::DataDescriptor() = default;
DataDescriptor::~DataDescriptor() = default;

MarkerSet::MarkerSet()
    : Name(DefaultText()), MarkerNames(static_cast<std::size_t>(Capacity::MarkerNames)) {}

RigidBody::RigidBody() : Name(DefaultText()) {}

Skeleton::Skeleton()
    : Name(DefaultText()), RigidBodies(static_cast<std::size_t>(Capacity::SkeletonRigidBodies)) {}

MarkerSetData::MarkerSetData() : MarkerSetName(DefaultText()) {}

RigidBodyData::RigidBodyData() = default;

SkeletonData::SkeletonData() = default;

FrameOfMocapData::FrameOfMocapData()
    : MarkerSets(static_cast<std::size_t>(Capacity::MarkerSets)),
      OtherMarkers(static_cast<std::size_t>(Capacity::OtherMarkers)),
      RigidBodies(static_cast<std::size_t>(Capacity::RigidBodies)),
      Skeletons(static_cast<std::size_t>(Capacity::Skeletons)),
      LabeledMarkers(static_cast<std::size_t>(Capacity::LabeledMarkers)) {}

ServerDescription::ServerDescription()
    : HostComputerName(DefaultText()),
      HostComputerAddress(4, 0),
      HostApp(DefaultText()),
      HostAppVersion(4, 0),
      KinlumeVersion(4, 0) {}

KinlumeEventArgs::KinlumeEventArgs(KinlumeClientML* inClient, FrameOfMocapData* inData)
    : client(inClient), data(inData) {}

}  // namespace KinlumeML
