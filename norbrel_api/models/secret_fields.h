#pragma once
// The one list of the names under which a stored secret (a key, a password, a
// token) is written in the JSON forms of this system, and the rule built on
// it: which JSON holds a secret.
//
// The list is read by the credential cipher (which seals the built-in tool
// servers' secret parameters at rest), by the settings vault (whose payload
// carries every secret of the installation in plain text) and by the task
// server client (which sends a body holding one only over https or to this
// computer). A new secret field gets its name here, or it is neither sealed
// nor kept off plain http.

#include "mcp_core/utils/json_fwd.h"

#include <QStringList>

#include <string_view>

namespace norbrel_api {

// The secret parameters of a built-in tool server: the six names of the task
// model, then the Home Assistant server's token parameter, which holds a
// secret under a name of its own. The credential cipher compares them exactly
// and only at the top level of a parameter map.
const QStringList& secretParamNames();

// Every name under which a stored secret is written: the parameter names
// above first, then the secret fields of the records (tasks and agents, their
// model settings, remote tool servers, delivery targets and mail accounts;
// shell scripts; registry servers' environments), of the task server's
// settings forms, of the vault payload and of the server connections.
// Compared exactly. The JavaScript and Python tools have no secret field:
// their code is the user's text, not a stored secret.
const QStringList& secretFieldNames();
bool isSecretField(std::string_view name);

// Whether `value` holds a stored secret: somewhere inside it, at any depth, a
// secret field whose value is a non-empty text or a number, or a list or
// object holding one (an environment map with a value in it).
bool holdsStoredSecret(const mcp_core::Json& value);

} // namespace norbrel_api
