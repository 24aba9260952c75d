/*
 * Returns the QRV_UPDATE_PUBKEY constant as a string the caller owns.
 */
#include "update/installer.h"

namespace qrv::update {

std::string build_public_key() { return QRV_UPDATE_PUBKEY; }

}  // namespace qrv::update
