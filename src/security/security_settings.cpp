/*
 * Decodes the settings record through the field tables its types declare.
 */
#include "security/security_settings.hpp"

namespace brontal::security {

Result<SecuritySettings> decode_security_settings(const json& value) { return record::read<SecuritySettings>(value); }

}  // namespace brontal::security
