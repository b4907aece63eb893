-- Schema 3 (release 0.3.0): the database says which schema it holds (the
-- site tool writes the row after the last step).
CREATE TABLE TelmarSchema (
    Id              INTEGER       NOT NULL PRIMARY KEY CHECK (Id = 1),
    Version         INTEGER       NOT NULL,
    Release         VARCHAR(20)   NOT NULL
);
