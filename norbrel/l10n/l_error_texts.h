#pragma once
// The services' error texts as the user reads them: key, the service's own
// English text, German. These rows are found by their English text, not by a
// getter: a service raises its English text, which its log, a model and its
// callers keep; the place that shows it turns it into the interface language
// through shownError (shown_error.h). %1, %2, … stand for the values the
// service put in (a file, a host, another error). A text that appears here in
// English must match the service's text exactly, or it is shown unchanged.
//
// NORBREL_L_ERROR_TEXTS(X) calls X(key, english, german) once per row.

// clang-format off
#define NORBREL_L_ERROR_TEXTS(X) \
    /* The settings vault */ \
    X(errVaultTooShort, "Invalid vault file (too short).", "Ungültige Tresordatei (zu kurz).") \
    X(errVaultNotAVault, "Not a Norbrel vault file.", "Keine Norbrel-Tresordatei.") \
    X(errVaultWrongPassword, "Wrong password or corrupted vault file.", "Falsches Passwort oder beschädigte Tresordatei.") \
    X(errVaultIntegrity, "Wrong password (integrity check failed).", "Falsches Passwort (Integritätsprüfung fehlgeschlagen).") \
    X(errFileDialogMissing, "File dialog not available. Please install zenity:\n  sudo apt install zenity", "Dateidialog nicht verfügbar. Bitte installiere zenity:\n  sudo apt install zenity") \
    /* Model settings */ \
    X(errLastProfile, "Cannot delete the last remaining LLM profile", "Das letzte verbleibende LLM-Profil kann nicht gelöscht werden") \
    X(errProfileNotFound, "Profile with ID %1 not found", "Profil mit der ID %1 nicht gefunden") \
    X(errNotAModelList, "The answer is not a model list", "Die Antwort ist keine Modellliste") \
    /* The network, after the error's type name ("SocketException: ") */ \
    X(errConnectionRefused, "Connection refused (%1)", "Verbindung abgelehnt (%1)") \
    X(errClosedByServer, "Connection closed by the server (%1)", "Verbindung vom Server geschlossen (%1)") \
    X(errClosedBeforeAnswer, "Connection closed before the answer arrived (%1)", "Verbindung geschlossen, bevor die Antwort ankam (%1)") \
    X(errHostLookup, "Failed host lookup: '%1'", "Hostname nicht gefunden: '%1'") \
    X(errConnectionTimedOut, "Connection timed out (%1)", "Zeitüberschreitung der Verbindung (%1)") \
    X(errNoResponse, "No response from %1", "Keine Antwort von %1") \
    X(errNoDataReceived, "No data received from %1", "Keine Daten empfangen von %1") \
    X(errRequestCancelled, "Request cancelled", "Anfrage abgebrochen") \
    X(errTlsHandshake, "TLS handshake with %1 failed: %2", "TLS-Handshake mit %1 fehlgeschlagen: %2") \
    X(errRedirectRefused, "Redirect refused (%1): %2", "Weiterleitung abgelehnt (%1): %2") \
    X(errProxy, "Proxy error (%1): %2", "Proxy-Fehler (%1): %2") \
    X(errNetwork, "Network error (%1): %2", "Netzwerkfehler (%1): %2") \
    /* A tool server's discovery */ \
    X(errInvalidUrl, "Invalid URL: %1", "Ungültige URL: %1") \
    X(errNotAList, "%1 is not a list", "%1 ist keine Liste") \
    X(errPathsNotAnObject, "paths is not an object", "paths ist kein Objekt") \
    /* Python tools */ \
    X(errPyReturnedError, "Tool \"%1\" returned error: %2", "Werkzeug „%1“ meldete einen Fehler: %2") \
    X(errPyInvalidJson, "Invalid JSON response from \"%1\": %2", "Ungültige JSON-Antwort von „%1“: %2") \
    X(errPyTimedOut, "Tool \"%1\" timed out after %2s", "Werkzeug „%1“ hat nach %2 s das Zeitlimit überschritten") \
    X(errPyCancelled, "Tool \"%1\" was cancelled", "Werkzeug „%1“ wurde abgebrochen") \
    X(errPyNoMain, "main.py not found for tool \"%1\"", "main.py für Werkzeug „%1“ nicht gefunden") \
    X(errPyNoStart, "Failed to start Python process: %1", "Python-Prozess konnte nicht gestartet werden: %1") \
    X(errPyReadOutput, "Error reading output from \"%1\": %2", "Fehler beim Lesen der Ausgabe von „%1“: %2")
// clang-format on
