#pragma once
// moravel-decode's frames request (decode/FramesProtocol.h): one pass
// through an animation, a frame for each request on the channel.
namespace moravel::decode {

// Runs the request named by `argv` ("--frames TYPE"), once the process has
// its limits; `sandboxed` and `networkNamespace` as main() has them. The
// process's exit status.
int ServeFrames(int argc, char** argv, bool sandboxed, bool networkNamespace);

}  // namespace moravel::decode
