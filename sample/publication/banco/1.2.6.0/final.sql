UPDATE tbl_versao SET versao = '1.2.6.0'^
