// The library's string table in its five languages; the platform's loader picks the one that suits
// the calling thread.

#include "messages.h"

#include "lxvcont_internal.h"

namespace {

using veyra::platform::StringResource;

constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr LANGID kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
constexpr LANGID kFrench = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);
constexpr LANGID kItalian = MAKELANGID(LANG_ITALIAN, SUBLANG_ITALIAN);
constexpr LANGID kSpanish = MAKELANGID(LANG_SPANISH, SUBLANG_NEUTRAL);

const StringResource kStrings[] = {
    {kEnglish, ERR_NONE, "Successful operation"},
    {kEnglish, ERR_FILE_READ, "Error reading from file"},
    {kEnglish, ERR_FILE_WRITE, "Error writing to file"},
    {kEnglish, ERR_FILE_FORMAT, "Invalid file format"},
    {kEnglish, ERR_FILE_NOT_FOUND, "File does not exist"},
    {kEnglish, ERR_FILE_OPEN, "Error opening file"},
    {kEnglish, ERR_FILE_CREATE, "Error creating file"},
    {kEnglish, ERR_OUT_OF_MEMORY, "Out of memory"},
    {kEnglish, ERR_INVALID_ARGUMENT, "Invalid argument"},
    {kEnglish, ERR_UNKNOWN_VERIFICATION, "Unknown verification type"},
    {kEnglish, ERR_VALUE_OUT_OF_RANGE, "Value out of range"},
    {kEnglish, MSG_FINISHED, "Finished - %s"},

    {kGerman, ERR_NONE, "Erfolgreiche Operation"},
    {kGerman, ERR_FILE_READ, "Fehler beim Lesen von der Datei"},
    {kGerman, ERR_FILE_WRITE, "Fehler beim Schreiben in die Datei"},
    {kGerman, ERR_FILE_FORMAT, "Unzul\u00e4ssiges Dateiformat"},
    {kGerman, ERR_FILE_NOT_FOUND, "Datei existiert nicht"},
    {kGerman, ERR_FILE_OPEN, "Fehler beim \u00d6ffnen der Datei"},
    {kGerman, ERR_FILE_CREATE, "Fehler beim Erstellen der Datei"},
    {kGerman, ERR_OUT_OF_MEMORY, "Zuwenig Speicher"},
    {kGerman, ERR_INVALID_ARGUMENT, "Unzul\u00e4ssiges Argument"},
    {kGerman, ERR_UNKNOWN_VERIFICATION, "Unbekannter \u00dcberpr\u00fcfungstyp"},
    {kGerman, ERR_VALUE_OUT_OF_RANGE, "Unzul\u00e4ssiger Wert"},
    {kGerman, MSG_FINISHED, "Beendet - %s"},

    {kFrench, ERR_NONE, "Op\u00e9ration accomplie."},
    {kFrench, ERR_FILE_READ, "Impossible de lire le fichier."},
    {kFrench, ERR_FILE_WRITE, "Impossible d'\u00e9crire dans le fichier."},
    {kFrench, ERR_FILE_FORMAT, "Format de fichier incorrect."},
    {kFrench, ERR_FILE_NOT_FOUND, "Fichier inexistant."},
    {kFrench, ERR_FILE_OPEN, "Impossible d'ouvrir le fichier."},
    {kFrench, ERR_FILE_CREATE, "Impossible de cr\u00e9er le fichier."},
    {kFrench, ERR_OUT_OF_MEMORY, "M\u00e9moire insuffisante."},
    {kFrench, ERR_INVALID_ARGUMENT, "Argument incorrect."},
    {kFrench, ERR_UNKNOWN_VERIFICATION, "Type de v\u00e9rification inconnu."},
    {kFrench, ERR_VALUE_OUT_OF_RANGE, "Valeur hors des limites."},
    {kFrench, MSG_FINISHED, "Termin\u00e9 - %s"},

    {kItalian, ERR_NONE, "Operazione riuscita"},
    {kItalian, ERR_FILE_READ, "Errore nella lettura del file"},
    {kItalian, ERR_FILE_WRITE, "Errore nella scrittura sul file"},
    {kItalian, ERR_FILE_FORMAT, "Formato di file non valido"},
    {kItalian, ERR_FILE_NOT_FOUND, "Il file non esiste"},
    {kItalian, ERR_FILE_OPEN, "Errore nell'apertura del file"},
    {kItalian, ERR_FILE_CREATE, "Errore nella creazione del file"},
    {kItalian, ERR_OUT_OF_MEMORY, "Memoria insufficiente"},
    {kItalian, ERR_INVALID_ARGUMENT, "Argomento non valido"},
    {kItalian, ERR_UNKNOWN_VERIFICATION, "Tipo di verifica non conosciuto"},
    {kItalian, ERR_VALUE_OUT_OF_RANGE, "Valore fuori misura"},
    {kItalian, MSG_FINISHED, "Esecuzione terminata - %s"},

    {kSpanish, ERR_NONE, "Operaci\u00f3n exitosa"},
    {kSpanish, ERR_FILE_READ, "Error al leer del archivo"},
    {kSpanish, ERR_FILE_WRITE, "Error al escribir al archivo"},
    {kSpanish, ERR_FILE_FORMAT, "Formato de archivo no v\u00e1lido"},
    {kSpanish, ERR_FILE_NOT_FOUND, "El archivo no existe"},
    {kSpanish, ERR_FILE_OPEN, "Error al abrir el archivo"},
    {kSpanish, ERR_FILE_CREATE, "Error al crear el archivo"},
    {kSpanish, ERR_OUT_OF_MEMORY, "Memoria insuficiente"},
    {kSpanish, ERR_INVALID_ARGUMENT, "Argumento no v\u00e1lido"},
    {kSpanish, ERR_UNKNOWN_VERIFICATION, "Tipo de verificaci\u00f3n desconocido"},
    {kSpanish, ERR_VALUE_OUT_OF_RANGE, "Valor fuera de gama"},
    {kSpanish, MSG_FINISHED, "Terminado - %s"},
};

} // namespace

const veyra::platform::StringResource* VContentStrings(size_t& count) {
    count = sizeof kStrings / sizeof kStrings[0];
    return kStrings;
}
