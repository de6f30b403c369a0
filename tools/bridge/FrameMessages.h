// The JSON that the outputs send for a frame, from the bridge's frame copy.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "tools/bridge/FrameCopy.h"
#include "tools/bridge/Output.h"

namespace kinlume::bridge {

// The whole frame (PREFIX/frame, the Foxglove /kinlume/frame channel).
nlohmann::json FrameObject(const FrameCopy& frame, const ModelNames& names);

// One rigid body of a frame (PREFIX/rigid_body/NAME).
nlohmann::json RigidBodyMessage(const FrameCopy& frame, const CopiedBody& body, const ModelNames& names);

// foxglove.FrameTransforms: one transform per rigid body and skeleton segment from "world".
nlohmann::json TransformsObject(const FrameCopy& frame, const ModelNames& names);
// foxglove.SceneUpdate: markers as spheres, bones as lines.
nlohmann::json SceneObject(const FrameCopy& frame, const ModelNames& names);
// JSON schemas of the three Foxglove channels.
std::string TransformsSchema();
std::string SceneSchema();
std::string FrameSchema();

// Serialises without ever throwing on bad bytes.
std::string DumpJson(const nlohmann::json& value);

}  // namespace kinlume::bridge
