/*
 * Resolves the recording devices of a folder through the exif reader, or gives an empty result
 * without one; the other steps return fixed values.
 */
#include "metadata/stamping/Stamper.hpp"

namespace ferrow {

IdentityRules::TreeResult Stamper::injectIdentity(const std::string& localDCIM) const {
    if (!exif) return {};
    return IdentityRules::resolveTree(localDCIM, *exif);
}

void Stamper::injectTechnicalMeta(const std::string&) const {}

LensReport Stamper::stampLens(const std::string&) const { return {}; }

bool Stamper::embedStamps(const std::string&, const std::string&, int, const std::optional<Mission>&) const {
    return false;
}

}  // namespace ferrow
