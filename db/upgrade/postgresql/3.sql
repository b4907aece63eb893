-- Schema 3 (release 0.3.0): the database says which schema it holds (the
-- site tool writes the row after the last step); the outcome record reads
-- the request from the call's closing comment (outcome.sql, made anew after
-- the last step); stations' idle sessions end (the roles, made by the tool).
CREATE TABLE TelmarSchema (
    Id              integer       NOT NULL PRIMARY KEY CHECK (Id = 1),
    Version         integer       NOT NULL,
    Release         varchar(20)   NOT NULL
);
