-- first-version.sql: a data database as the sample publication expects it before its first
-- version (1.2.6.0): the version table with the update flag, and the installation code.
CREATE TABLE tbl_versao (versao varchar(20) NOT NULL, atualizar int NOT NULL DEFAULT 0);
INSERT INTO tbl_versao VALUES ('1.2.5.0', 0);
CREATE TABLE tbl_registro (id int NOT NULL PRIMARY KEY, codigo varchar(40) NOT NULL);
INSERT INTO tbl_registro VALUES (1, 'DEMO-0001');
