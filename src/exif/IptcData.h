#pragma once
// The IPTC block of a JPEG's APP13 segment. Its records are not parsed: the
// object only remembers the container that found the segment.
namespace moravel {

class TMetadataFile;

class TIptcData {
public:
    explicit TIptcData(TMetadataFile& container) : Container(container) {}
    TMetadataFile& Container;
};

}  // namespace moravel
