// Which PIN an operation asks for: the user PIN, the Security Officer's password, or the card's
// second user-level PIN for signatures (reached through the maker's vendor functions).
#pragma once

enum class PinKind { User, SecurityOfficer, Signature };
