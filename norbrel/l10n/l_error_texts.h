#pragma once
// The services' error texts as the user reads them: key, the service's own
// English text, German. These rows are found by their English text, not by a
// getter: a service raises its English text, which its log, a model and its
// callers keep; the place that shows it turns it into the interface language
// through shownError (shown_error.h). %1, %2, … stand for the values the
// service put in (a file, a host, another error). %C1 is a value too, but only
// a protocol's command word in capitals ("SELECT"): a row that opens with a
// value would otherwise fit the end of every text that ends like it. A text
// that appears here in English must match the service's text exactly, or it
// is shown unchanged.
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
    /* On-device models */ \
    X(errEngineMissing, "On-device models cannot run: the program's inference library could not be opened (%1)", "Lokale Modelle können nicht laufen: Die Inferenzbibliothek des Programms konnte nicht geöffnet werden (%1)") \
    /* Model settings */ \
    X(errLastProfile, "Cannot delete the last remaining LLM profile", "Das letzte verbleibende LLM-Profil kann nicht gelöscht werden") \
    X(errProfileNotFound, "Profile with ID %1 not found", "Profil mit der ID %1 nicht gefunden") \
    X(errNotAModelList, "The answer is not a model list", "Die Antwort ist keine Modellliste") \
    /* A model's turn, as the gateway names the provider that failed */ \
    X(errCompatibleGenerationFailed, "OpenAI-compatible provider generation failed: %1", "Die Antwort des OpenAI-kompatiblen Anbieters ist fehlgeschlagen: %1") \
    X(errOpenAiGenerationFailed, "OpenAI generation failed: %1", "Die Antwort von OpenAI ist fehlgeschlagen: %1") \
    X(errClaudeGenerationFailed, "Claude generation failed: %1", "Die Antwort von Claude ist fehlgeschlagen: %1") \
    X(errGeminiGenerationFailed, "Gemini generation failed: %1", "Die Antwort von Gemini ist fehlgeschlagen: %1") \
    X(errOllamaGenerationFailed, "Ollama generation failed: %1", "Die Antwort von Ollama ist fehlgeschlagen: %1") \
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
    X(errPyReadOutput, "Error reading output from \"%1\": %2", "Fehler beim Lesen der Ausgabe von „%1“: %2") \
    /* The SMTP client; "(%1)" holds the server's own reply lines */ \
    X(errSmtpOverlongLine, "SMTP server sent an overlong reply line", "Der SMTP-Server hat eine überlange Antwortzeile gesendet") \
    X(errSmtpInvalidReply, "SMTP server sent an invalid reply: %1", "Der SMTP-Server hat eine ungültige Antwort gesendet: %1") \
    X(errSmtpInconsistentReply, "SMTP server sent an inconsistent reply", "Der SMTP-Server hat eine widersprüchliche Antwort gesendet") \
    X(errSmtpEmptyAddress, "Invalid address: (empty)", "Ungültige Adresse: (leer)") \
    X(errSmtpInvalidAddress, "Invalid address: %1", "Ungültige Adresse: %1") \
    X(errSmtpNonAscii, "SMTP server does not accept non-ASCII addresses: %1", "Der SMTP-Server nimmt keine Adressen mit Nicht-ASCII-Zeichen an: %1") \
    X(errSmtpAuthentication, "Authentication failed (%1)", "Anmeldung fehlgeschlagen (%1)") \
    X(errSmtpGreeting, "SMTP server refused the greeting (%1)", "Der SMTP-Server hat die Begrüßung abgelehnt (%1)") \
    X(errSmtpConnection, "SMTP server refused the connection (%1)", "Der SMTP-Server hat die Verbindung abgelehnt (%1)") \
    X(errSmtpStartTlsRefused, "SMTP server refused STARTTLS (%1)", "Der SMTP-Server hat STARTTLS abgelehnt (%1)") \
    X(errSmtpPlainAfterTls, "SMTP server sent unencrypted data after STARTTLS", "Der SMTP-Server hat nach STARTTLS unverschlüsselte Daten gesendet") \
    X(errSmtpNoStartTls, "SMTP server does not offer STARTTLS; the password is not sent unencrypted.", "Der SMTP-Server bietet kein STARTTLS an; das Passwort wird nicht unverschlüsselt gesendet.") \
    X(errSmtpSender, "Sender address rejected (%1)", "Absenderadresse abgelehnt (%1)") \
    X(errSmtpNoRecipients, "No recipients", "Keine Empfänger") \
    X(errSmtpRecipient, "Recipient address rejected: %1 (%2)", "Empfängeradresse abgelehnt: %1 (%2)") \
    X(errSmtpMessage, "Message rejected (%1)", "Nachricht abgelehnt (%1)") \
    /* E-mail delivery */ \
    X(errMailNoNotification, "No email notification configured.", "Keine E-Mail-Benachrichtigung eingerichtet.") \
    X(errMailConditionNotMet, "Send condition not met.", "Sendebedingung nicht erfüllt.") \
    X(errMailNoMethod, "No email delivery method configured. Add SMTP or Gmail OAuth in Data Sources settings.", "Kein E-Mail-Versandweg eingerichtet. Richte SMTP oder Gmail OAuth in den Datenquellen-Einstellungen ein.") \
    X(errMailNoSmtpHost, "SMTP host is not configured. Set it in Data Sources → IMAP (Send) settings.", "Der SMTP-Host ist nicht eingerichtet. Lege ihn unter Datenquellen → IMAP (Senden) fest.") \
    X(errMailNoSmtpLogin, "SMTP username or password is missing.", "SMTP-Benutzername oder -Passwort fehlt.") \
    X(errMailSmtpSendFailed, "SMTP send failed: %1", "SMTP-Versand fehlgeschlagen: %1") \
    X(errMailSmtpDeliveryFailed, "SMTP delivery failed: %1", "SMTP-Zustellung fehlgeschlagen: %1") \
    X(errMailNoRecipient, "Recipient email is required.", "Die E-Mail-Adresse des Empfängers ist erforderlich.") \
    X(errMailNoGmailClient, "Gmail OAuth client ID is missing. Enter it in Settings → Data Sources → Email or supply it as a build-time constant.", "Die Gmail-OAuth-Client-ID fehlt. Gib sie unter Einstellungen → Datenquellen → E-Mail ein oder hinterlege sie beim Erstellen des Programms als Konstante.") \
    X(errMailGmailNotConnected, "OAuth token not connected. Authorize Gmail first.", "OAuth-Token nicht verbunden. Autorisiere zuerst Gmail.") \
    X(errGmailNoRefreshToken, "Missing Gmail OAuth refresh token. Please authorize Gmail in Data Sources settings.", "Das Gmail-OAuth-Aktualisierungstoken fehlt. Bitte autorisiere Gmail in den Datenquellen-Einstellungen.") \
    X(errGmailClientIdMissing, "Gmail OAuth client id missing.", "Gmail-OAuth-Client-ID fehlt.") \
    X(errGmailTokenRefresh, "Token refresh failed.", "Token-Aktualisierung fehlgeschlagen.") \
    X(errGmailTokenRefreshWhy, "Token refresh failed: %1", "Token-Aktualisierung fehlgeschlagen: %1") \
    X(errGmailNotConfigured, "Gmail OAuth not configured. Authorize Gmail in Settings → Data Sources → Email to enable delivery.", "Gmail OAuth ist nicht eingerichtet. Autorisiere Gmail unter Einstellungen → Datenquellen → E-Mail, um den Versand zu ermöglichen.") \
    X(errGmailNoAccessToken, "Missing Gmail OAuth access token.", "Das Gmail-OAuth-Zugriffstoken fehlt.") \
    X(errGmailSendFailed, "Gmail send failed (%1): %2", "Gmail-Versand fehlgeschlagen (%1): %2") \
    X(errMailDeliveryFailed, "Email delivery failed: %1", "E-Mail-Zustellung fehlgeschlagen: %1") \
    X(errNotAJsonObject, "The answer is not a JSON object", "Die Antwort ist kein JSON-Objekt") \
    /* The IMAP client */ \
    X(errImapNoTls, "the server offers no TLS, so the password is not sent.", "der Server bietet kein TLS an, daher wird das Passwort nicht gesendet.") \
    X(errImapNoLogin, "the server refuses LOGIN, so the password is not sent.", "der Server lehnt LOGIN ab, daher wird das Passwort nicht gesendet.") \
    X(errImapUnusable, "the connection can no longer be used", "die Verbindung ist nicht mehr nutzbar") \
    X(errImapInvalidPort, "invalid port %1", "ungültiger Port %1") \
    X(errImapCommandFailed, "%C1 failed: %2", "%1 fehlgeschlagen: %2") \
    X(errImapListFolders, "IMAP error listing folders: %1", "IMAP-Fehler beim Auflisten der Ordner: %1") \
    X(errImapSearch, "IMAP search error: %1", "IMAP-Suchfehler: %1") \
    X(errImapRead, "IMAP read error: %1", "IMAP-Lesefehler: %1") \
    /* Slack and WhatsApp */ \
    X(errSlackNotInSettings, "Slack not configured in Data Sources", "Slack ist in den Datenquellen nicht eingerichtet") \
    X(errSlackNotConfigured, "Slack not configured", "Slack ist nicht eingerichtet") \
    X(errSlackException, "Slack exception: %1", "Slack-Fehler: %1") \
    X(errSlackNoChannel, "Slack channel not configured. Set a Default Channel in Data Sources or an Override Channel on the task. Tip: use your Slack Member ID (U…) to send a DM to yourself.", "Kein Slack-Kanal eingerichtet. Lege in den Datenquellen einen Standardkanal oder in der Aufgabe einen abweichenden Kanal fest. Tipp: Mit deiner Slack-Mitglieds-ID (U…) schickst du dir selbst eine Direktnachricht.") \
    X(errSlackPostFailed, "Slack postMessage failed: %1", "Slack postMessage fehlgeschlagen: %1") \
    X(errSlackWebhook, "Slack webhook returned %1: %2", "Der Slack-Webhook antwortete %1: %2") \
    X(errWhatsAppNotInSettings, "WhatsApp not configured in Data Sources", "WhatsApp ist in den Datenquellen nicht eingerichtet") \
    X(errWhatsAppNotConfigured, "WhatsApp not configured", "WhatsApp ist nicht eingerichtet") \
    /* Files of a run's output and of downloads */ \
    X(errCouldNotWrite, "Could not write %1: %2", "%1 konnte nicht geschrieben werden: %2") \
    X(errCouldNotReadFile, "Could not read file: %1", "Datei konnte nicht gelesen werden: %1") \
    X(errCouldNotCreateOutputFolder, "Could not create the output folder %1", "Der Ausgabeordner %1 konnte nicht angelegt werden") \
    X(errCouldNotCreateFolder, "Could not create the folder %1", "Der Ordner %1 konnte nicht angelegt werden") \
    X(errCouldNotDelete, "Could not delete %1", "%1 konnte nicht gelöscht werden") \
    X(errSaveCancelled, "User cancelled file save", "Speichern der Datei vom Benutzer abgebrochen") \
    X(errNoSaveLocation, "No save location in an unattended run", "Kein Speicherort für einen unbeaufsichtigten Lauf") \
    /* Google sign-in */ \
    X(errOAuthNoClientId, "Gmail OAuth client ID not configured.", "Gmail-OAuth-Client-ID ist nicht eingerichtet.") \
    X(errOAuthNoCode, "No authorization code found. Paste the full callback URL containing code=... or only the code value.", "Kein Autorisierungscode gefunden. Füge die vollständige Rückruf-URL mit code=... oder nur den Wert des Codes ein.") \
    X(errOAuthUnauthorized, "Unauthorized. Check Google OAuth client type (Desktop App), ensure Gmail API is enabled, and use redirect URI %1 exactly.", "Nicht autorisiert. Prüfe den Typ des Google-OAuth-Clients (Desktop-App), stelle sicher, dass die Gmail API aktiviert ist, und verwende genau die Weiterleitungs-URI %1.") \
    X(errOAuthExchangeCancelled, "Google token exchange cancelled.", "Google-Token-Austausch abgebrochen.") \
    X(errOAuthExchangeStatus, "Google token exchange failed (%1).", "Google-Token-Austausch fehlgeschlagen (%1).") \
    X(errOAuthExchangeFailed, "Google token exchange failed: %1", "Google-Token-Austausch fehlgeschlagen: %1") \
    X(errOAuthRefreshStatus, "Google token refresh failed (%1).", "Google-Token-Aktualisierung fehlgeschlagen (%1).") \
    X(errOAuthRefreshFailed, "Google token refresh failed: %1", "Google-Token-Aktualisierung fehlgeschlagen: %1") \
    X(errOAuthNoRefreshToken, "No Gmail refresh token available.", "Kein Gmail-Aktualisierungstoken vorhanden.") \
    /* The task server's client */ \
    X(errServerFileNotFound, "File not found: %1", "Datei nicht gefunden: %1") \
    X(errServerInvalidFilename, "Invalid filename", "Ungültiger Dateiname") \
    X(errServerNotJson, "the answer is not valid JSON: %1", "die Antwort ist kein gültiges JSON: %1") \
    X(errServerNotAnObject, "type error: expected a JSON object as the answer, found %1", "Typfehler: als Antwort wurde ein JSON-Objekt erwartet, erhalten: %1") \
    X(errServerEntryNotAnObject, "type error: an entry of %1 is %2, not an object", "Typfehler: ein Eintrag von %1 ist %2, kein Objekt") \
    /* Script tools' test runs */ \
    X(errJsEmptyOutput, "Sandbox returned empty output.", "Die Sandbox lieferte keine Ausgabe.") \
    X(errJsInvalidJson, "Sandbox returned invalid JSON.", "Die Sandbox lieferte ungültiges JSON.") \
    X(errJsNoRuntime, "Embedded JavaScript runtime is not available. %1", "Die eingebettete JavaScript-Laufzeit ist nicht verfügbar. %1") \
    X(errJsCancelled, "Sandbox execution cancelled.", "Sandbox-Ausführung abgebrochen.") \
    X(errJsTimedOut, "Sandbox execution timed out.", "Zeitüberschreitung bei der Sandbox-Ausführung.") \
    X(errJsSandbox, "Sandbox error: %1", "Sandbox-Fehler: %1") \
    X(errJsEmptyCode, "JavaScript code is empty.", "Der JavaScript-Code ist leer.") \
    X(errJsTooLarge, "Script too large (%1 bytes). Max allowed is %2 bytes.", "Skript zu groß (%1 Bytes). Erlaubt sind höchstens %2 Bytes.") \
    X(errJsNoGeneratedTool, "Code must define a generatedTool object.", "Der Code muss ein generatedTool-Objekt definieren.") \
    X(errJsForbiddenToken, "Forbidden JavaScript token detected: %1", "Verbotenes JavaScript-Element gefunden: %1") \
    X(errJsNoDeepValidation, "Embedded JavaScript runtime not available. Deep sandbox validation is skipped.", "Eingebettete JavaScript-Laufzeit nicht verfügbar. Die gründliche Prüfung in der Sandbox entfällt.") \
    X(errJsValidationFailed, "Validation failed in sandbox runtime.", "Die Prüfung in der Sandbox-Laufzeit ist fehlgeschlagen.") \
    X(errJsInvalidPayload, "Sandbox validation returned an invalid payload.", "Die Prüfung in der Sandbox lieferte ungültige Daten.") \
    X(errShellFailed, "Local script execution failed: %1", "Ausführung des lokalen Skripts fehlgeschlagen: %1") \
    X(errShellChmod, "chmod failed (exit %1)", "chmod fehlgeschlagen (Exit-Code %1)")
// clang-format on
