#pragma once
// The program's seeded samples (sample sub-agents, sample Python tools) name
// and describe themselves in English: the words a model reads. A screen that
// lists them shows them in the interface language through shownSeededText
// (seeded_text.h), which finds a row by its exact English text; a text the
// user changed is no longer a row's and is shown as it stands.
//
// NORBREL_L_SEEDED_TEXTS(X) calls X(key, english, german) once per row.

// clang-format off
#define NORBREL_L_SEEDED_TEXTS(X) \
    /* The sample sub-agents: names, then descriptions */ \
    X(seedUnitTesterName, "Automated Unit Test Specialist", "Spezialist für automatisierte Unit-Tests") \
    X(seedUnitTester, "Automated unit test specialist: generates, updates, and executes test suites", "Spezialist für automatisierte Unit-Tests: erzeugt, aktualisiert und führt Testsuiten aus") \
    X(seedGitAuditorName, "Git Status, Diff & Commit Auditor", "Prüfer für Git-Status, Diffs und Commits") \
    X(seedGitAuditor, "Git repository auditor: inspects status, diffs, branch health, and formats commits", "Prüfer für Git-Repositories: untersucht Status, Diffs und den Zustand der Branches und formatiert Commits") \
    X(seedWebSearchName, "Web Search Specialist", "Spezialist für die Websuche") \
    X(seedWebSearch, "Autonomous web search specialist: queries online documentation, APIs, and web results", "Eigenständiger Spezialist für die Websuche: fragt Online-Dokumentation, APIs und Suchergebnisse ab") \
    X(seedWebResearcherName, "Technical Web Researcher", "Technischer Webrechercheur") \
    X(seedWebResearcher, "Technical web researcher: queries online documentation, APIs, and release notes", "Technischer Webrechercheur: fragt Online-Dokumentation, APIs und Versionshinweise ab") \
    X(seedCodeScoutName, "Fast Codebase Explorer & Architecture Scout", "Schneller Erkunder der Codebasis und ihrer Architektur") \
    X(seedCodeScout, "Fast codebase explorer and caller hierarchy / symbol scout", "Schneller Erkunder der Codebasis, ihrer Aufrufhierarchien und Symbole") \
    X(seedCAnalyzerName, "Embedded C/C++ Firmware & Warning Specialist", "Spezialist für Embedded-C/C++-Firmware und Compilerwarnungen") \
    X(seedCAnalyzer, "C/C++ firmware static analyzer and compiler warning expert", "Statische Analyse von C/C++-Firmware und Fachmann für Compilerwarnungen") \
    /* The built-in tool servers' default system prompts */ \
    X(seedFilePrompt, "Use create_text_file to build .html/.md/.txt files from source text. If HTML is valid create .html, otherwise detect markdown and use .md, else .txt.", "Verwenden Sie create_text_file, um aus einem Quelltext .html-, .md- oder .txt-Dateien zu erstellen. Ist der Text gültiges HTML, entsteht eine .html-Datei, sonst wird Markdown erkannt und .md verwendet, andernfalls .txt.") \
    X(seedExcelPrompt, "Use convert_to_excel to turn tabular data (CSV, JSON arrays, or plain text) into a downloadable Excel .xlsx file. Optionally specify a sheet name. Bold headers are applied automatically when the first row is a header.", "Verwenden Sie convert_to_excel, um Tabellendaten (CSV, JSON-Arrays oder reinen Text) in eine herunterladbare Excel-Datei (.xlsx) umzuwandeln. Optional lässt sich ein Tabellenblattname angeben. Ist die erste Zeile eine Kopfzeile, wird sie automatisch fett gesetzt.") \
    X(seedDocumentPrompt, "Document tools: use search_documents to find relevant files, then get_document_content to read details. Return file names and relevant excerpts. If no matches are found, suggest broader search terms.", "Dokumentwerkzeuge: Suchen Sie mit search_documents passende Dateien und lesen Sie Einzelheiten mit get_document_content. Geben Sie Dateinamen und passende Auszüge zurück. Gibt es keine Treffer, schlagen Sie allgemeinere Suchbegriffe vor.") \
    /* The sample Python tools' descriptions */ \
    X(seedCsvAnalyzer, "Parse and profile CSV data: column-level statistics, null counts, frequencies, quartiles, and type detection (numeric vs categorical).", "CSV-Daten einlesen und auswerten: Statistiken je Spalte, Anzahl leerer Werte, Häufigkeiten, Quartile und Typerkennung (numerisch oder kategorial).") \
    X(seedJsonQuery, "Filter, project, sort, group-by, and aggregate JSON datasets using simple Python expressions. No external dependencies needed.", "JSON-Datensätze mit einfachen Python-Ausdrücken filtern, auswählen, sortieren, gruppieren und zusammenfassen. Keine externen Abhängigkeiten nötig.") \
    X(seedTextClassify, "Classify text snippets against user-defined keyword rules. Each rule specifies a label, include/exclude keywords, and a minimum match threshold. Returns best-matching labels with confidence scores.", "Textabschnitte nach selbst festgelegten Stichwortregeln einordnen. Jede Regel nennt eine Bezeichnung, ein- und auszuschließende Stichwörter und eine Mindestzahl an Treffern. Liefert die am besten passenden Bezeichnungen mit ihrer Sicherheit.") \
    X(seedRunPython, "Execute arbitrary Python code and return stdout output. STDLIB ONLY — no third-party packages (no pip install, no fpdf, no reportlab, no requests). Use built-in modules only: os, sys, json, csv, io, re, math, pathlib, sqlite3, etc. For libraries that need pip, create a named Python tool instead.", "Beliebigen Python-Code ausführen und die Ausgabe auf stdout zurückgeben. NUR DIE STANDARDBIBLIOTHEK — keine Pakete von Dritten (kein pip install, kein fpdf, kein reportlab, kein requests). Nur eingebaute Module: os, sys, json, csv, io, re, math, pathlib, sqlite3 usw. Für Bibliotheken, die pip brauchen, legen Sie stattdessen ein eigenes Python-Werkzeug an.")
// clang-format on
