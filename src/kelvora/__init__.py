"""Class-file generation and SQL column/value lists; see kelvora.Tessivane."""
