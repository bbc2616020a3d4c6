/*
 * Holds two tables of messages as macros, which produce no code until a user expands them with a
 * macro of its own. In the first, one English text is both the one raised and the one an English
 * screen shows; in the second these are separate columns. Since rows are found by text,
 * punctuation tells them apart: "Token refresh failed." and "Token refresh failed: %1" are two
 * rows. The letter in a placeholder such as %C1 belongs to the text to be matched, and the
 * sentence shown has plain %1. Section notes use block comments because a line comment would
 * swallow the rows joined on by backslashes.
 */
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
// is shown unchanged. %W1 is one word of any letters (a program's name), %D1
// a number (a status code), so that a row opening with a fixed word ("HTTP")
// does not fit every text that holds it. %P1 is a value that holds either a
// service's error of this table, shown as its sentence, or a peer's own words
// (a program's output), shown quoted.
//
// NORBREL_L_ERROR_TEXTS(X) calls X(key, english, german) once per row.
//
// NORBREL_L_ERROR_SENTENCES(X) calls X(key, service text, English sentence,
// German sentence): a service text that an English screen does not show as
// it stands either, since the shown sentence names what failed first and
// quotes the peer's own words (a library's, a server's or a program's),
// which the service text holds unquoted.

// clang-format off
#define NORBREL_L_ERROR_TEXTS(X) \
    /* The settings vault */ \
    X(errVaultTooShort, "Invalid vault file (too short).", "Ungültige Tresordatei (zu kurz).") \
    X(errVaultNotAVault, "Not a Norbrel vault file.", "Keine Norbrel-Tresordatei.") \
    X(errVaultWrongPassword, "Wrong password or corrupted vault file.", "Falsches Passwort oder beschädigte Tresordatei.") \
    X(errVaultIntegrity, "Wrong password (integrity check failed).", "Falsches Passwort (Integritätsprüfung fehlgeschlagen).") \
    X(errFileDialogMissing, "File dialog not available. Please install zenity:\n  sudo apt install zenity", "Dateidialog nicht verfügbar. Bitte installieren Sie zenity:\n  sudo apt install zenity") \
    /* On-device models */ \
    X(errEngineMissing, "On-device models cannot run: the program's inference library could not be opened (%1)", "Lokale Modelle können nicht laufen: Die Inferenzbibliothek des Programms konnte nicht geöffnet werden (%1)") \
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
    X(errPyReadOutput, "Error reading output from \"%1\": %2", "Fehler beim Lesen der Ausgabe von „%1“: %2") \
    X(errPyVenvCreating, "Creating virtual environment…", "Virtuelle Umgebung wird angelegt…") \
    X(errPyInstallingDeps, "Installing dependencies from requirements.txt…", "Abhängigkeiten aus requirements.txt werden installiert…") \
    X(errPyToolReady, "Python tool ready.", "Python-Werkzeug bereit.") \
    X(errPyNoPython, "Python 3 was not found on the system PATH.\nPlease install Python 3 from %1 and make sure it is in PATH.", "Python 3 wurde im Systempfad (PATH) nicht gefunden.\nBitte installieren Sie Python 3 von %1 und stellen Sie sicher, dass es im PATH liegt.") \
    /* The task server's index runs */ \
    X(errIndexServerSilent, "The task server has not answered for %1 s; its index run may still go on.", "Der Aufgabenserver hat seit %1 s nicht geantwortet; sein Indexlauf kann noch weiterlaufen.") \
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
    X(errMailNoMethod, "No email delivery method configured. Add SMTP or Gmail OAuth in Data Sources settings.", "Kein E-Mail-Versandweg eingerichtet. Richten Sie SMTP oder Gmail OAuth in den Datenquellen-Einstellungen ein.") \
    X(errMailNoSmtpHost, "SMTP host is not configured. Set it in Data Sources → IMAP (Send) settings.", "Der SMTP-Host ist nicht eingerichtet. Legen Sie ihn unter Datenquellen → IMAP (Senden) fest.") \
    X(errMailNoSmtpLogin, "SMTP username or password is missing.", "SMTP-Benutzername oder -Passwort fehlt.") \
    X(errMailSmtpSendFailed, "SMTP send failed: %1", "SMTP-Versand fehlgeschlagen: %1") \
    X(errMailSmtpDeliveryFailed, "SMTP delivery failed: %1", "SMTP-Zustellung fehlgeschlagen: %1") \
    X(errMailNoRecipient, "Recipient email is required.", "Die E-Mail-Adresse des Empfängers ist erforderlich.") \
    X(errMailNoGmailClient, "Gmail OAuth client ID is missing. Enter it in Settings → Data Sources → Email or supply it as a build-time constant.", "Die Gmail-OAuth-Client-ID fehlt. Geben Sie sie unter Einstellungen → Datenquellen → E-Mail ein oder hinterlegen Sie sie beim Erstellen des Programms als Konstante.") \
    X(errMailGmailNotConnected, "OAuth token not connected. Authorize Gmail first.", "OAuth-Token nicht verbunden. Autorisieren Sie zuerst Gmail.") \
    X(errGmailNoRefreshToken, "Missing Gmail OAuth refresh token. Please authorize Gmail in Data Sources settings.", "Das Gmail-OAuth-Aktualisierungstoken fehlt. Bitte autorisieren Sie Gmail in den Datenquellen-Einstellungen.") \
    X(errGmailClientIdMissing, "Gmail OAuth client id missing.", "Gmail-OAuth-Client-ID fehlt.") \
    X(errGmailTokenRefresh, "Token refresh failed.", "Token-Aktualisierung fehlgeschlagen.") \
    X(errGmailTokenRefreshWhy, "Token refresh failed: %1", "Token-Aktualisierung fehlgeschlagen: %1") \
    X(errGmailNotConfigured, "Gmail OAuth not configured. Authorize Gmail in Settings → Data Sources → Email to enable delivery.", "Gmail OAuth ist nicht eingerichtet. Autorisieren Sie Gmail unter Einstellungen → Datenquellen → E-Mail, um den Versand zu ermöglichen.") \
    X(errGmailNoAccessToken, "Missing Gmail OAuth access token.", "Das Gmail-OAuth-Zugriffstoken fehlt.") \
    X(errGmailSendFailed, "Gmail send failed (%1): %2", "Gmail-Versand fehlgeschlagen (%1): „%2“") \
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
    X(errSlackNoChannel, "Slack channel not configured. Set a Default Channel in Data Sources or an Override Channel on the task. Tip: use your Slack Member ID (U…) to send a DM to yourself.", "Kein Slack-Kanal eingerichtet. Legen Sie in den Datenquellen einen Standardkanal oder in der Aufgabe einen abweichenden Kanal fest. Tipp: Mit Ihrer Slack-Mitglieds-ID (U…) schicken Sie sich selbst eine Direktnachricht.") \
    X(errSlackPostFailed, "Slack postMessage failed: %1", "Slack postMessage fehlgeschlagen: %1") \
    X(errSlackWebhook, "Slack webhook returned %1: %2", "Der Slack-Webhook antwortete %1: „%2“") \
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
    X(errOAuthNoCode, "No authorization code found. Paste the full callback URL containing code=... or only the code value.", "Kein Autorisierungscode gefunden. Fügen Sie die vollständige Rückruf-URL mit code=... oder nur den Wert des Codes ein.") \
    X(errOAuthUnauthorized, "Unauthorized. Check Google OAuth client type (Desktop App), ensure Gmail API is enabled, and use redirect URI %1 exactly.", "Nicht autorisiert. Prüfen Sie den Typ des Google-OAuth-Clients (Desktop-App), stellen Sie sicher, dass die Gmail API aktiviert ist, und verwenden Sie genau die Weiterleitungs-URI %1.") \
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

// Takes a macro with four parameters, not three; only the second column is compared, the last two
// are shown. The numbers tie values to places, so a sentence may reorder them: "Could not connect
// to %1: %2" with host "box" and reason "timeout" reads: SSH connection failed: “timeout” (box). A
// row whose two English columns agree still needs both. Spelling counts in the second column:
// errInstVenv ends in three dots, while errPyVenvCreating in the first table ends in the single
// ellipsis character. The last row has no backslash, so a row added after it needs one put there
// first.
#define NORBREL_L_ERROR_SENTENCES(X) \
    /* A cancel: one word for what the user asked for */ \
    X(errGenerationCancelled, "Generation cancelled", "Cancelled", "Abgebrochen") \
    X(errGenerationStopped, "Generation stopped by user.", "Stopped.", "Angehalten.") \
    X(errInstallCancelled, "Installation cancelled.", "Installation cancelled.", "Installation abgebrochen.") \
    X(errPySetUpCancelled, "The Python tool set-up was cancelled.", "The set-up was cancelled.", "Die Einrichtung wurde abgebrochen.") \
    /* The SSH client; the last value is the SSH library's own words */ \
    X(errSshConnect, "Could not connect to %1: %2", "SSH connection failed: “%2” (%1)", "SSH-Verbindung fehlgeschlagen: „%2“ (%1)") \
    X(errSshClosed, "SSH connection is closed", "The SSH connection is closed", "Die SSH-Verbindung ist geschlossen") \
    X(errSshNoClient, "SSH client could not be created", "The SSH client could not be created", "Der SSH-Client konnte nicht angelegt werden") \
    X(errSshLibrary, "The SSH library %1 could not be loaded: %2", "The SSH library %1 could not be loaded: “%2”", "Die SSH-Bibliothek %1 konnte nicht geladen werden: „%2“") \
    X(errSftpNotOpened, "SFTP session could not be opened: %1", "The SFTP session could not be opened: “%1”", "Die SFTP-Sitzung konnte nicht geöffnet werden: „%1“") \
    X(errSftpNotStarted, "SFTP session could not be started: %1", "The SFTP session could not be started: “%1”", "Die SFTP-Sitzung konnte nicht gestartet werden: „%1“") \
    X(errSshHostKeyChanged, "Host key of %1 has changed; remove its line from %2 if the change is expected.", "The host key of %1 has changed; remove its line from %2 if the change is expected.", "Der Host-Schlüssel von %1 hat sich geändert; entfernen Sie seine Zeile aus %2, wenn die Änderung erwartet ist.") \
    X(errSshHostKeyNotRecorded, "Could not record the host key of %1 in %2: %3", "The host key of %1 could not be recorded in %2: “%3”", "Der Host-Schlüssel von %1 konnte nicht in %2 gespeichert werden: „%3“") \
    X(errSshHostKeyNotChecked, "Host key of %1 could not be checked: %2", "The host key of %1 could not be checked: “%2”", "Der Host-Schlüssel von %1 konnte nicht geprüft werden: „%2“") \
    X(errSshBadKey, "The private key could not be read (PEM or OpenSSH text without passphrase)", "The private key could not be read (PEM or OpenSSH text without passphrase)", "Der private Schlüssel konnte nicht gelesen werden (PEM- oder OpenSSH-Text ohne Passphrase)") \
    X(errSshAuthRefused, "Authentication failed for %1 (%2)", "SSH sign-in failed for %1 (%2)", "SSH-Anmeldung für %1 fehlgeschlagen (%2)") \
    X(errSshAuthFailed, "Authentication failed: %1", "SSH sign-in failed: “%1”", "SSH-Anmeldung fehlgeschlagen: „%1“") \
    X(errSshKeyRefused, "key refused, password refused", "key and password refused", "Schlüssel und Passwort abgelehnt") \
    X(errSshKeyOnlyRefused, "key refused", "key refused", "Schlüssel abgelehnt") \
    X(errSshPasswordRefused, "password refused", "password refused", "Passwort abgelehnt") \
    X(errSshNoCredentials, "no password or key given", "no password or key given", "weder Passwort noch Schlüssel angegeben") \
    X(errSshNoChannel, "SSH channel could not be created: %1", "The SSH channel could not be created: “%1”", "Der SSH-Kanal konnte nicht angelegt werden: „%1“") \
    X(errSshNoCommand, "SSH command could not be started: %1", "The SSH command could not be started: “%1”", "Der SSH-Befehl konnte nicht gestartet werden: „%1“") \
    X(errSshCommandFailed, "SSH command failed: %1", "The SSH command failed: “%1”", "Der SSH-Befehl ist fehlgeschlagen: „%1“") \
    X(errSshTimedOut, "timed out after %1s", "timed out after %1 s", "Zeitlimit nach %1 s überschritten") \
    X(errSftpOpenForWriting, "Cannot open file for writing %1: %2", "The file %1 could not be opened for writing: “%2”", "Die Datei %1 konnte nicht zum Schreiben geöffnet werden: „%2“") \
    X(errSftpOpenDir, "Cannot open directory %1: %2", "The folder %1 could not be opened: “%2”", "Der Ordner %1 konnte nicht geöffnet werden: „%2“") \
    X(errSftpReadDir, "Cannot read directory %1: %2", "The folder %1 could not be read: “%2”", "Der Ordner %1 konnte nicht gelesen werden: „%2“") \
    X(errSftpOpenFile, "Cannot open file %1: %2", "The file %1 could not be opened: “%2”", "Die Datei %1 konnte nicht geöffnet werden: „%2“") \
    X(errSftpReadFile, "Cannot read file %1: %2", "The file %1 could not be read: “%2”", "Die Datei %1 konnte nicht gelesen werden: „%2“") \
    X(errSftpStat, "Cannot stat file %1: %2", "The file %1 could not be examined: “%2”", "Die Datei %1 konnte nicht untersucht werden: „%2“") \
    X(errSftpWriteFile, "Cannot write file %1: %2", "The file %1 could not be written: “%2”", "Die Datei %1 konnte nicht geschrieben werden: „%2“") \
    X(errSftpCloseFile, "Cannot close file %1: %2", "The file %1 could not be closed: “%2”", "Die Datei %1 konnte nicht geschlossen werden: „%2“") \
    X(errSftpMkdir, "Cannot create directory %1: %2", "The folder %1 could not be created: “%2”", "Der Ordner %1 konnte nicht angelegt werden: „%2“") \
    X(errSshTestChmod, "Test run failed: chmod returned %1", "The test run failed: chmod returned %1", "Der Testlauf ist fehlgeschlagen: chmod meldete %1") \
    X(errSshTestFailed, "Test run failed: %1", "The test run failed: %1", "Der Testlauf ist fehlgeschlagen: %1") \
    /* A model provider's answer; "HTTP 500 InternalServerError" is the status, the body the provider's words */ \
    X(errHttpStatusBody, "HTTP %D1 %W2: %3", "The server answered HTTP %1 (%2): “%3”", "Der Server antwortete mit HTTP %1 (%2): „%3“") \
    X(errHttpStatus, "HTTP %D1 %W2", "The server answered HTTP %1 (%2)", "Der Server antwortete mit HTTP %1 (%2)") \
    X(errLlmCompatibleFailed, "OpenAI-compatible provider generation failed: %1", "The OpenAI-compatible provider gave no answer: %1", "Der OpenAI-kompatible Anbieter lieferte keine Antwort: %1") \
    X(errLlmOpenAiFailed, "OpenAI generation failed: %1", "OpenAI gave no answer: %1", "OpenAI lieferte keine Antwort: %1") \
    X(errLlmClaudeFailed, "Claude generation failed: %1", "Claude gave no answer: %1", "Claude lieferte keine Antwort: %1") \
    X(errLlmGeminiFailed, "Gemini generation failed: %1", "Gemini gave no answer: %1", "Gemini lieferte keine Antwort: %1") \
    X(errLlmOllamaFailed, "Ollama generation failed: %1", "Ollama gave no answer: %1", "Ollama lieferte keine Antwort: %1") \
    X(errLlmNoBaseUrl, "No base URL to list the models at", "No base URL is set to list the models at", "Es ist keine Basis-URL angegeben, unter der die Modelle aufgelistet werden") \
    X(errLlmBadBaseUrlNamed, "Not a valid base URL: %1", "Not a valid base URL: %1", "Keine gültige Basis-URL: %1") \
    X(errLlmBadBaseUrl, "Not a valid base URL", "Not a valid base URL", "Keine gültige Basis-URL") \
    /* The tool server installer's progress lines and failures; a program's output is its own words */ \
    X(errInstCheckNode, "Checking for Node.js 18+...", "Checking for Node.js 18+…", "Suche nach Node.js 18+…") \
    X(errInstCheckUv, "Checking for uv/uvx...", "Checking for uv/uvx…", "Suche nach uv/uvx…") \
    X(errInstCheckPython, "Checking for Python 3...", "Checking for Python 3…", "Suche nach Python 3…") \
    X(errInstVenv, "Creating virtual environment...", "Creating the virtual environment…", "Virtuelle Umgebung wird angelegt…") \
    X(errInstRequirements, "Installing dependencies from requirements file via pip...", "Installing the dependencies of the requirements file with pip…", "Abhängigkeiten aus der Requirements-Datei werden mit pip installiert…") \
    X(errInstPlaywright, "Installing Playwright Chromium browsers...", "Installing the Playwright Chromium browsers…", "Die Playwright-Chromium-Browser werden installiert…") \
    X(errInstNpmGlobal, "Installing %1 globally via npm...", "Installing %1 globally with npm…", "%1 wird global mit npm installiert…") \
    X(errInstUvTool, "Installing %1 via uv tool...", "Installing %1 with uv tool…", "%1 wird mit uv tool installiert…") \
    X(errInstPip, "Installing %1 via pip...", "Installing %1 with pip…", "%1 wird mit pip installiert…") \
    X(errInstSmithery, "Running npx @smithery/cli mcp add %1...", "Running npx @smithery/cli mcp add %1…", "npx @smithery/cli mcp add %1 wird ausgeführt…") \
    X(errInstNpxReady, "%1 ready — package is fetched on first launch via npx.", "%1 is ready — the package is fetched with npx on its first start.", "%1 ist bereit — das Paket wird beim ersten Start mit npx geladen.") \
    X(errInstInstalled, "%1 installed successfully.", "%1 installed.", "%1 wurde installiert.") \
    X(errInstEexist, "\u26A0 File conflict (EEXIST). Retrying with --force\u2026", "\u26A0 File conflict (EEXIST). Trying again with --force\u2026", "\u26A0 Dateikonflikt (EEXIST). Neuer Versuch mit --force\u2026") \
    X(errInstNodeMissing, "Node.js 18 or newer not found on PATH.\nInstall Node.js from %1 and restart the app.", "Node.js 18 or newer was not found on PATH.\nInstall Node.js from %1 and restart the app.", "Node.js 18 oder neuer wurde im PATH nicht gefunden.\nInstallieren Sie Node.js von %1 und starten Sie das Programm neu.") \
    X(errInstUvMissing, "uv not found on PATH.\nInstall uv from %1 and restart the app.", "uv was not found on PATH.\nInstall uv from %1 and restart the app.", "uv wurde im PATH nicht gefunden.\nInstallieren Sie uv von %1 und starten Sie das Programm neu.") \
    X(errInstPythonMissing, "Python 3 not found on PATH.\nInstall Python from %1 and make sure it is in PATH.", "Python 3 was not found on PATH.\nInstall Python from %1 and make sure it is in PATH.", "Python 3 wurde im PATH nicht gefunden.\nInstallieren Sie Python von %1 und stellen Sie sicher, dass es im PATH liegt.") \
    X(errInstNodeForLaunch, "Node.js 18+ not found. Install Node.js and restart the app.", "Node.js 18+ was not found. Install Node.js and restart the app.", "Node.js 18+ wurde nicht gefunden. Installieren Sie Node.js und starten Sie das Programm neu.") \
    X(errInstUvxForLaunch, "uvx not found. Install uv and restart the app.", "uvx was not found. Install uv and restart the app.", "uvx wurde nicht gefunden. Installieren Sie uv und starten Sie das Programm neu.") \
    X(errInstBadPackage, "Invalid package name %1: it must not begin with \"-\".", "Invalid package name %1: it must not begin with \"-\".", "Ungültiger Paketname %1: Er darf nicht mit „-“ beginnen.") \
    X(errInstUnknownType, "Unknown installType: %1", "Unknown kind of installation: %1", "Unbekannte Installationsart: %1") \
    X(errInstStepTimedOut, "%1 failed: timed out after %2 s", "%1 failed: timed out after %2 s", "%1 fehlgeschlagen: Zeitlimit nach %2 s überschritten") \
    X(errInstNpmFailed, "npm install failed:\n%1", "npm install failed:\n“%1”", "npm install fehlgeschlagen:\n„%1“") \
    X(errInstUvxFailed, "uvx install failed:\n%1", "uvx install failed:\n“%1”", "uvx install fehlgeschlagen:\n„%1“") \
    X(errInstPipFailed, "pip install failed:\n%1", "pip install failed:\n“%1”", "pip install fehlgeschlagen:\n„%1“") \
    X(errInstVenvFailed, "venv creation failed:\n%1", "The virtual environment could not be created:\n“%1”", "Die virtuelle Umgebung konnte nicht angelegt werden:\n„%1“") \
    X(errInstSmitheryFailed, "Smithery install failed:\n%1", "The Smithery installation failed:\n“%1”", "Die Smithery-Installation ist fehlgeschlagen:\n„%1“") \
    X(errInstNpmView, "npm view failed:\n%1", "npm view failed:\n“%1”", "npm view fehlgeschlagen:\n„%1“") \
    X(errInstNpmThrew, "npm install threw: %1", "npm install could not be started: “%1”", "npm install konnte nicht gestartet werden: „%1“") \
    X(errInstUvThrew, "uv tool install threw: %1", "uv tool install could not be started: “%1”", "uv tool install konnte nicht gestartet werden: „%1“") \
    X(errInstPipThrew, "pip install threw: %1", "pip install could not be started: “%1”", "pip install konnte nicht gestartet werden: „%1“") \
    X(errInstVenvThrew, "venv creation threw: %1", "The virtual environment could not be created: “%1”", "Die virtuelle Umgebung konnte nicht angelegt werden: „%1“") \
    X(errInstSmitheryThrew, "Smithery install threw: %1", "The Smithery installation could not be started: “%1”", "Die Smithery-Installation konnte nicht gestartet werden: „%1“") \
    X(errInstNpmViewThrew, "npm view threw: %1", "npm view could not be started: “%1”", "npm view konnte nicht gestartet werden: „%1“") \
    X(errInstNoRunnableScript, "Installed requirements, but could not fetch a runnable Python script from the repository.", "The requirements are installed, but no runnable Python script could be fetched from the repository.", "Die Abhängigkeiten sind installiert, aber aus dem Repository ließ sich kein ausführbares Python-Skript laden.") \
    X(errInstBrowserSetup, "Installed requirements, but browser setup failed:\n%1", "The requirements are installed, but the browser setup failed:\n%1", "Die Abhängigkeiten sind installiert, aber die Einrichtung des Browsers ist fehlgeschlagen:\n%1") \
    X(errInstNoVenv, "Python virtual environment is missing at %1", "The Python virtual environment is missing at %1", "Die virtuelle Python-Umgebung fehlt unter %1") \
    X(errInstCannotCreateDir, "Cannot create directory, path = '%1'", "The folder %1 could not be created", "Der Ordner %1 konnte nicht angelegt werden") \
    /* The run log's line of the tool preselection: a model's choice of the tools for a step */ \
    X(errPreselectionNone, "🧠 [Tool Preselection] %1 evaluated %2 tools → 0 tools selected (query requires no tools)", "🧠 [Tool preselection] %1 evaluated tools: %2 → none selected (the query needs no tools)", "🧠 [Werkzeugvorauswahl] %1 hat Werkzeuge geprüft: %2 → keines ausgewählt (die Anfrage braucht keine Werkzeuge)") \
    X(errPreselectionFrom, "🧠 [Tool Preselection] %1 evaluated %2 tools (from %3 total candidate tools) → %4 tools selected: [%5]", "🧠 [Tool preselection] %1 evaluated tools: %2 (of %3 candidates) → selected: %4 [%5]", "🧠 [Werkzeugvorauswahl] %1 hat Werkzeuge geprüft: %2 (von %3 Kandidaten) → ausgewählt: %4 [%5]") \
    X(errPreselection, "🧠 [Tool Preselection] %1 evaluated %2 tools → %3 tools selected: [%4]", "🧠 [Tool preselection] %1 evaluated tools: %2 → selected: %3 [%4]", "🧠 [Werkzeugvorauswahl] %1 hat Werkzeuge geprüft: %2 → ausgewählt: %3 [%4]") \
    /* The remote tool server test's results; the English of the certificate row is this computer's, not a phone's */ \
    X(errProbeReachable, "Server reachable.", "Server reachable.", "Server erreichbar.") \
    X(errProbeReachableStatus, "Server reachable (HTTP %D1). Authentication may be required.", "Server reachable (HTTP %1). Authentication may be required.", "Server erreichbar (HTTP %1). Möglicherweise ist eine Anmeldung erforderlich.") \
    X(errProbeJsonRpc, "MCP endpoint reachable via JSON-RPC.", "MCP endpoint reachable via JSON-RPC.", "MCP-Endpunkt über JSON-RPC erreichbar.") \
    X(errProbeJsonRpcStatus, "MCP endpoint responded (HTTP %D1). Authentication may be required.", "MCP endpoint responded (HTTP %1). Authentication may be required.", "Der MCP-Endpunkt hat geantwortet (HTTP %1). Möglicherweise ist eine Anmeldung erforderlich.") \
    X(errProbeCertificate, "TLS certificate verification failed. The server certificate chain is not trusted by Android. Fix server SSL (install full chain/intermediate certs) or use a certificate from a public CA.", "TLS certificate verification failed: this computer does not trust the server's certificate chain. Fix the server's TLS set-up (install the full chain with its intermediate certificates) or use a certificate from a public CA.", "Die Prüfung des TLS-Zertifikats ist fehlgeschlagen: Dieser Computer vertraut der Zertifikatskette des Servers nicht. Korrigieren Sie die TLS-Einrichtung des Servers (vollständige Kette mit Zwischenzertifikaten) oder verwenden Sie ein Zertifikat einer öffentlichen Zertifizierungsstelle.") \
    X(errProbeHost, "Host could not be resolved. Check the server URL and DNS.", "Host could not be resolved. Check the server URL and DNS.", "Der Hostname ließ sich nicht auflösen. Prüfen Sie die Server-URL und das DNS.") \
    X(errProbeRefused, "Connection refused. Server is reachable but not accepting connections on this URL/port.", "Connection refused. Server is reachable but not accepting connections on this URL/port.", "Verbindung abgelehnt. Der Server ist erreichbar, nimmt unter dieser URL bzw. diesem Port aber keine Verbindungen an.") \
    X(errProbeTimedOut, "Connection timed out. Check network reachability, firewall, and server availability.", "Connection timed out. Check network reachability, firewall, and server availability.", "Zeitüberschreitung der Verbindung. Prüfen Sie die Erreichbarkeit im Netzwerk, die Firewall und ob der Server läuft.") \
    X(errProbeDenied, "Server responded but denied/invalid request. Check MCP endpoint path and authentication.", "Server responded but denied/invalid request. Check MCP endpoint path and authentication.", "Der Server hat geantwortet, die Anfrage aber abgelehnt oder als ungültig abgewiesen. Prüfen Sie den Pfad des MCP-Endpunkts und die Anmeldung.") \
    X(errProbeUnreachable, "Could not reach MCP server: %1", "Could not reach MCP server: %1", "Der MCP-Server war nicht erreichbar: %1") \
    X(errProbeUnreachableBare, "Could not reach MCP server.", "Could not reach MCP server.", "Der MCP-Server war nicht erreichbar.") \
    X(errProbeDiagnostic, "Diagnostic:", "Diagnostic:", "Diagnose:") \
    /* The skill wizard and gallery, the tool server catalogue's records */ \
    X(errSkillFileUnreadable, "Could not read file content.", "The file's content could not be read.", "Der Inhalt der Datei konnte nicht gelesen werden.") \
    X(errSkillFirstItem, "The first item is not an object.", "The first entry of the gallery is not an object.", "Der erste Eintrag der Galerie ist kein Objekt.") \
    X(errCatalogueFieldType, "Unexpected type of \"%1\": expected %2, got %3", "The catalogue's field \"%1\" holds %3 instead of %2", "Das Katalogfeld „%1“ enthält %3 statt %2") \
    /* The desktop's opener of files and addresses; its output is its own words */ \
    X(errOpenAddress, "Could not open %1: %P2", "%1 could not be opened: %2", "%1 konnte nicht geöffnet werden: %2") \
    X(errOpenerNotStarted, "%W1 could not be started: %2", "%1 could not be started: “%2”", "%1 konnte nicht gestartet werden: „%2“") \
    X(errOpenerEnded, "%W1 ended with code %2", "%1 ended with code %2", "%1 endete mit Code %2") \
    X(errOpenUnsupported, "unsupported address", "this kind of address cannot be opened", "diese Art von Adresse lässt sich nicht öffnen") \
    /* The task server client's refusal to send stored secrets over plain http to another computer */ \
    X(errSecretsRefused, "Not sent: keys, passwords and tokens go to a task server only over https or on this computer", "Not sent: the task server is reached over plain http on another computer. Passwords, keys and tokens go to it only over https, or when it runs on this computer.", "Nicht gesendet: Der Aufgabenserver wird über unverschlüsseltes http auf einem anderen Computer erreicht. Passwörter, Schlüssel und Tokens gehen nur über https an ihn oder wenn er auf diesem Computer läuft.")
// clang-format on
