// The sales and purchases reports: item-level movements of one branch over a
// date range, 66 columns each, every value a JSON string. The branch and the
// dates come from the filter text ("FILIAL=1 DT_INI=01/01/2024
// DT_FIM=31/01/2024", the filters joined by the list reader) and are bound,
// never pasted; "ALL=Y" lifts the page of /vendas. The order is limited to
// the report's own columns, by position or name, ASC or DESC.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "routes/dashboard/dashboard.h"
#include "util/ascii.h"
#include "util/inteiro.h"
#include "util/log.h"
#include "util/texto.h"
#include "web/controller.h"
#include "web/json/writer.h"
#include "web/session.h"

namespace tessaro::routes::painel {

namespace {

// The inner statement of /vendas: invoice items and the items of both coupon
// tables (each branch without repeated rows), grouped by the report's item
// columns. The quantity is summed with the values, so a row that gathers two
// equal lines of a document shows their total quantity beside their total
// value. Every name lookup takes its first row.
const char* const kVendas =
R"SQL(
select
  M.ID_PRO ID_PRO,
  cast(M.CodProd as varchar(15)) Cod_Pro,
  cast(M.DescMovimento as varchar(25)) Origem,
  cast(M.DescMovimento as varchar(25)) Tipo,
  cast(sum(M.Saida) as numeric(15,3)) QTD,
  cast(M.estoque as numeric(15,3)) ESTOQUE,
  M.Data Data,
  cast(M.NroNota as varchar(15)) Nro_Nota_Mov,
  cast(M.Custo as numeric(15,2)) Custo,
  cast(M.Preco as numeric(15,2)) Preco,
  cast(0 as numeric(10,0)) ENTR_SAIDA,
  cast('Vendas' as varchar(60)) Desc_Mov,
  cast(M.SERIE as varchar(25)) Serie,
  cast(M.IDDADOSPRO as numeric(10,0)) ID_DADOSPRO,
  cast(M.DADOSPRO_CODFILIAL as integer) COD_FILIAL,
  cast(M.DescPro as varchar(50)) DESC_PRO,
  M.Secao_PRO COD_SECAO,
  cast((select first 1 tblsecao.descricao from tblsecao where tblsecao.codigo = M.Secao_PRO and tblsecao.cod_filial = M.FilSecao) as varchar(50)) DESC_SECAO,
  M.FilSecao FILIAL_SECAO,
  M.Grupo_PRO COD_GRUPO,
  cast((select first 1 tblgrupo.descgrupo from tblgrupo where tblgrupo.grupo = M.Grupo_PRO and tblgrupo.cod_filial = M.FilGrupo and tblgrupo.codigo = M.Secao_PRO) as varchar(50)) DESC_GRUPO,
  M.FilGrupo FILIAL_GRUPO,
  M.depart_pro Cod_Setor,
  max((select first 1 tblsetores.nome from tblsetores where tblsetores.codigo = M.depart_pro and tblsetores.cod_filial = M.depart_filial)) Nome_Setor,
  cast(M.vend_filial as integer) FILIAL_VENDEDOR,
  cast(M.VEND_NF as integer) COD_VENDEDOR,
  cast(max((select first 1 vendedor.nome_vend from vendedor where vendedor.cod_vend = M.vend_nf and vendedor.empresa = M.vend_filial)) as varchar(50)) NOME_VENDEDOR,
  max((select first 1 vendedor.id_categ from vendedor where vendedor.cod_vend = M.vend_nf and vendedor.empresa = M.vend_filial)) COD_CAT_VENDEDOR,
  cast(max((select first 1 tblcategvend.descricao from vendedor, tblcategvend where vendedor.cod_vend = M.vend_nf and vendedor.empresa = M.vend_filial and tblcategvend.id_categ = vendedor.id_categ and tblcategvend.cod_filial = vendedor.empresa)) as varchar(50)) NOME_CAT_VENDEDOR,
  M.FABRICANTE COD_FABRICANTE,
  max((select first 1 tblfabricante.nome from tblfabricante where tblfabricante.codigo = M.fabricante and tblfabricante.cod_filial = M.fabricante_cod_filial)) NOME_FABRICANTE,
  cast(M.CodCli as numeric(10,0)) Cod_Cli,
  cast(M.FilCli as numeric(10,0)) Filial_Cli,
  cast(M.CodFor as numeric(10,0)) Cod_Forn,
  cast(M.FilFor as numeric(10,0)) Filial_Forn,
  cast(max(case when M.CodFor > 0 then (select first 1 coalesce(srqfor.fantas_for, srqfor.nome_for) from srqfor where srqfor.cod_for = M.CodFor and srqfor.empresa = M.FilFor) else '' end) as varchar(50)) NOME_FORN,
  cast(max(case when M.CodFor > 0 then (select first 1 srqfor.cidade_for from srqfor where srqfor.cod_for = M.CodFor and srqfor.empresa = M.FilFor) else '' end) as varchar(40)) CIDADE_FORN,
  cast(max(case when M.CodFor > 0 then (select first 1 srqfor.uf_for from srqfor where srqfor.cod_for = M.CodFor and srqfor.empresa = M.FilFor) else '' end) as varchar(2)) UFFORN,
  cast(max(case when M.CodCli > 0 then (select first 1 coalesce(srqcli.nome_cli, srqcli.fantas_cli) from srqcli where srqcli.cod_cli = M.CodCli and srqcli.empresa = M.FilCli) else '' end) as varchar(50)) NOME_CLI,
  cast(max(case when M.CodCli > 0 then (select first 1 srqcli.cidade_cli from srqcli where srqcli.cod_cli = M.CodCli and srqcli.empresa = M.FilCli) else '' end) as varchar(40)) CIDADE_CLI,
  cast(max(case when M.CodCli > 0 then (select first 1 srqcli.uf_cli from srqcli where srqcli.cod_cli = M.CodCli and srqcli.empresa = M.FilCli) else '' end) as varchar(2)) UF_CLI,
  cast(M.DESC_UNITARIO as numeric(15,2)) DescUnit,
  cast(M.DESC_RAT_UNITARIO as numeric(15,2)) DescRatUnit,
  cast(M.ACRESC_UNITARIO as numeric(15,2)) AcrescUnit,
  cast(M.ACRESC_RAT_UNITARIO as numeric(15,2)) AcrescRatUnit,
  cast(M.ICMS as numeric(15,2)) ICMS,
  cast(M.SIT as varchar(5)) SIT,
  cast(sum(M.Valor) as numeric(15,2)) liquido,
  cast(M.BASE_ICMS as numeric(15,2)) VALOR_BASEICMS,
  cast(M.CFOP as varchar(15)) CFOP,
  sum(cast(M.Saida as numeric(15,2)) * cast(M.CMV as numeric(15,2))) TOT_CUSTO,
  M.MOV_EST MOVIMENTA_ESTOQUE,
  M.valor_icms TOTALICMS,
  0.00 TOTAL_EXT,
  M.valor_st_icms TOTAL_SUBST,
  M.ipi TOTAL_IPI,
  M.valor_frete TOTAL_FRETE_RATEADO,
  sum(M.valor_frete * M.icms / 100) ICMS_FRETE,
  0.00 ICMS_ST_EX_NOTA,
  max(case M.FORMA_PG when 0 then 'À Vista' when 1 then 'À Prazo' when 5 then 'Sem Forma de Pagto.' end) FORMA_PGTO,
  max((select first 1 srqplanofinanciamento.desc_plano from srqplanofinanciamento where srqplanofinanciamento.cod_plano = M.PLANFINANC)) PLAN_FINAN,
  cast(M.Custo as numeric(15,2)) CUSTO_DEVOL,
  M.ncm NCM_MOV,
  M.mva MVA_MOV,
  max((select first 1 aliquotas.sit_tributaria from aliquotas where aliquotas.id_aliquotas = M.id_aliquota and aliquotas.cod_filial = M.aliquota_filial)) SIT_PROD,
  max((select first 1 aliquotas.sit_tributaria_nota from aliquotas where aliquotas.id_aliquotas = M.id_aliquota and aliquotas.cod_filial = M.aliquota_filial)) CST_PROD
from (
  select distinct
    pnf.id_prodnf id_tabela, cast(nf.num_nf as integer) NroNota, cast(cod.cod_pro as varchar(15)) CodProd,
    cast('NOTA FISCAL' as varchar(25)) DescMovimento, 1 Tipo, cast(nf.dataem_nf as date) Data,
    cast(pnf.qtd as numeric(15,3)) Saida, 0 Entrada,
    cast((nf.valor * pnf.total) / nf.total_geral as numeric(15,2)) Valor, cast(pnf.custo as numeric(15,2)) Custo,
    cast(p.desc_pro as varchar(50)) DescPro, nf.est_filial Filial, nf.codcli_nf CodCli, nf.cliente_filial FilCli,
    nf.cod_for CodFor, nf.for_filial FilFor, p.classe_pro Secao_PRO, p.classe_filial FilSecao, p.subcla_pro Grupo_PRO,
    p.subcla_filial FilGrupo, 0 CODFOR2, tblestoque.estoque estoque, p.fk_fabricante FABRICANTE,
    p.fk_fabricante_cod_filial FABRICANTE_COD_FILIAL, pnf.fk_id_dadospro FK_ID_DADOSPRO, pnf.fk_cod_filial FK_COD_FILIAL,
    p.id_pro ID_PRO, p.cod_filial COD_FILIAL, tbldadospro.custo P_CUSTO, tbldadospro.margem P_MARGEM,
    tbldadospro.preco P_PRECO, pnf.valun PRECO, cast(nf.serie_nf as varchar(25)) SERIE, pnf.fk_id_dadospro IDDADOSPRO,
    tbldadospro.cod_filial DADOSPRO_CODFILIAL, p.depart_pro DEPART_PRO, p.depart_filial DEPART_FILIAL,
    nf.vend_nf VEND_NF, nf.vend_filial VEND_FILIAL, pnf.desc_unitario DESC_UNITARIO,
    pnf.desc_rat_unitario DESC_RAT_UNITARIO, pnf.acresc_unitario ACRESC_UNITARIO,
    pnf.acresc_rat_unitario ACRESC_RAT_UNITARIO, pnf.icms ICMS, cast(pnf.sit as varchar(5)) SIT,
    pnf.bascalc_produto BASE_ICMS, cast(pnf.cfop as varchar(15)) CFOP, pnf.cmv CMV,
    cast(pnf.estoque as varchar(5)) MOV_EST, pnf.valor_icms VALOR_ICMS, pnf.valor_st_icms VALOR_ST_ICMS,
    pnf.ipi IPI, pnf.valor_frete VALOR_FRETE, nf.forma_pg FORMA_PG, nf.planfinanc PLANFINANC,
    cast(pnf.ncm as varchar(10)) NCM, pnf.mva MVA, p.id_aliquota ID_ALIQUOTA, p.aliquota_filial ALIQUOTA_FILIAL
  from notaf nf, prodnf pnf, tbldadospro, srqpro p, tblcodigopro cod, tblestoque
  where nf.id = pnf.id_nota and nf.num_filial = pnf.filial_nota
    and tbldadospro.id_dadospro = pnf.fk_id_dadospro and tbldadospro.cod_filial = pnf.fk_cod_filial
    and tblestoque.fk_id_dadospro = tbldadospro.id_dadospro and tblestoque.fk_cod_filial = tbldadospro.cod_filial
    and p.id_pro = tbldadospro.fk_id_pro and p.cod_filial = tbldadospro.fk_cod_filial
    and cod.fk_id_pro = p.id_pro and cod.fk_cod_filial = p.cod_filial and cod.status = 1
    and nf.nota_fatur = 0 and nf.printed_nf <> 2 and nf.total_geral > 0.00 and nf.forma_pg <> 5
    and nf.dataem_nf between :DT_INI and :DT_FIM and nf.num_filial = :FILIAL
  union all
  select distinct
    sr.id_srqnf, cast(sr.num_nf as integer), cast(cod.cod_pro as varchar(15)), cast('CUPOM FISCAL' as varchar(25)), 2,
    cast(sr.data_nf as date), cast(sr.qtd_pro_nf as numeric(15,3)), 0,
    cast(sr.totuni_nf - sr.desc_rat_unitario + sr.acresc_rat_unitario as numeric(15,2)),
    cast(sr.cmv_nf * sr.qtd_pro_nf as numeric(15,2)), cast(p.desc_pro as varchar(50)), sr.cod_filial, sr.cod_cli_nf,
    sr.filial_cli, 0, 0, p.classe_pro, p.classe_filial, p.subcla_pro, p.subcla_filial, 0, tblestoque.estoque,
    p.fk_fabricante, p.fk_fabricante_cod_filial, sr.fk_id_dadospro, sr.fk_cod_filial, p.id_pro, p.cod_filial,
    tbldadospro.custo, tbldadospro.margem, tbldadospro.preco, sr.preco_tabela, cast(sr.serie_ecf as varchar(25)),
    sr.fk_id_dadospro, tbldadospro.cod_filial, p.depart_pro, p.depart_filial, sr.vend_nf,
    (select first 1 vendedor.empresa from vendedor where vendedor.cod_vend = sr.vend_nf), sr.desc_unitario,
    sr.desc_rat_unitario, sr.acresc_unitario, sr.acresc_rat_unitario, sr.icms_valor, cast(sr.sit_trib as varchar(5)),
    sr.icms_bc, cast(sr.cfop as varchar(15)), sr.cmv_nf, cast(sr.estoque as varchar(5)), sr.icms_valor, 0, sr.ipi_vlr,
    sr.frete_valor, sr.forma_nf, 0, cast(sr.ncm as varchar(10)), sr.mva, p.id_aliquota, p.aliquota_filial
  from srqnf sr, tbldadospro, srqpro p, tblcodigopro cod, tblestoque
  where tbldadospro.id_dadospro = sr.fk_id_dadospro and tbldadospro.cod_filial = sr.fk_cod_filial
    and tblestoque.fk_id_dadospro = tbldadospro.id_dadospro and tblestoque.fk_cod_filial = tbldadospro.cod_filial
    and p.id_pro = tbldadospro.fk_id_pro and p.cod_filial = tbldadospro.fk_cod_filial
    and cod.fk_id_pro = p.id_pro and cod.fk_cod_filial = p.cod_filial and cod.status = 1
    and sr.cancelado_cupom <> 'S' and sr.cancelado_item <> 'S'
    and sr.data_nf between :DT_INI and :DT_FIM and sr.cod_filial = :FILIAL
  union all
  select distinct
    srd.id_srqnfd, cast(srd.num_nf as integer), cast(cod.cod_pro as varchar(15)), cast('CUPOM FISCAL' as varchar(25)), 2,
    cast(srd.data_nf as date), cast(srd.qtd_pro_nf as numeric(15,3)), 0,
    cast(srd.totuni_nf - srd.desc_rat_unitario + srd.acresc_rat_unitario as numeric(15,2)),
    cast(srd.cmv_nf * srd.qtd_pro_nf as numeric(15,2)), cast(p.desc_pro as varchar(50)), srd.cod_filial, srd.cod_cli_nf,
    srd.filial_cli, 0, 0, p.classe_pro, p.classe_filial, p.subcla_pro, p.subcla_filial, 0, tblestoque.estoque,
    p.fk_fabricante, p.fk_fabricante_cod_filial, srd.fk_id_dadospro, srd.fk_cod_filial, p.id_pro, p.cod_filial,
    tbldadospro.custo, tbldadospro.margem, tbldadospro.preco, srd.preco_tabela, cast(srd.serie_ecf as varchar(25)),
    srd.fk_id_dadospro, tbldadospro.cod_filial, p.depart_pro, p.depart_filial, srd.vend_nf,
    (select first 1 vendedor.empresa from vendedor where vendedor.cod_vend = srd.vend_nf), srd.desc_unitario,
    srd.desc_rat_unitario, srd.acresc_unitario, srd.acresc_rat_unitario, srd.icms_valor, cast(srd.sit_trib as varchar(5)),
    srd.icms_bc, cast(srd.cfop as varchar(15)), srd.cmv_nf, cast(srd.estoque as varchar(5)), srd.icms_valor, 0, 0,
    srd.frete_valor, srd.forma_nf, 0, cast(srd.ncm as varchar(10)), srd.mva, p.id_aliquota, p.aliquota_filial
  from srqnfd srd, tbldadospro, srqpro p, tblcodigopro cod, tblestoque
  where tbldadospro.id_dadospro = srd.fk_id_dadospro and tbldadospro.cod_filial = srd.fk_cod_filial
    and tblestoque.fk_id_dadospro = tbldadospro.id_dadospro and tblestoque.fk_cod_filial = tbldadospro.cod_filial
    and p.id_pro = tbldadospro.fk_id_pro and p.cod_filial = tbldadospro.fk_cod_filial
    and cod.fk_id_pro = p.id_pro and cod.fk_cod_filial = p.cod_filial and cod.status = 1
    and srd.cancelado_cupom <> 'S' and srd.cancelado_item <> 'S'
    and srd.data_nf between :DT_INI and :DT_FIM and srd.cod_filial = :FILIAL
) M
group by 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 22, 23, 25, 26, 30, 32, 33, 34, 35, 42, 43, 44, 45, 46, 47, 49, 50, 52, 53, 54, 55, 56, 57, 59, 62, 63, 64
order by 7
)SQL";

// The inner statement of /compras: confirmed or stocked items of the entry
// notes.
const char* const kCompras =
R"SQL(
select
  P.ID_PRO ID_PRO,
  cast(TBLCODIGOPRO.COD_PRO as varchar(15)) Cod_Pro,
  cast('NFC' as varchar(5)) Origem,
  cast('NF de Compra (Entrada)' as varchar(30)) Tipo,
  cast(PNC.QTDE as numeric(15,3)) QTD,
  cast(TBLESTOQUE.ESTOQUE as numeric(15,3)) ESTOQUE,
  NFC.ENTRADA Data,
  cast(NFC.NUMERONF as varchar(15)) Nro_Nota_Mov,
  cast(PNC.PRECOCUS as numeric(15,2)) Custo,
  cast(PNC.PRECONOVO as numeric(15,2)) Preco,
  cast(1 as numeric(10,0)) ENTR_SAIDA,
  cast('Compra de Produtos (Entrada)' as varchar(60)) Desc_Mov,
  cast(NFC.SERIE as numeric(10,0)) Serie,
  cast(TBLDADOSPRO.ID_DADOSPRO as numeric(10,0)) ID_DADOSPRO,
  cast(TBLDADOSPRO.COD_FILIAL as integer) COD_FILIAL,
  cast(P.DESC_PRO as varchar(50)) DESC_PRO,
  P.CLASSE_PRO COD_SECAO,
  cast((select first 1 tblsecao.descricao from tblsecao where tblsecao.codigo = P.classe_pro and tblsecao.cod_filial = P.classe_filial) as varchar(50)) DESC_SECAO,
  P.classe_filial FILIAL_SECAO,
  P.subcla_pro COD_GRUPO,
  cast((select first 1 tblgrupo.descgrupo from tblgrupo where tblgrupo.grupo = P.subcla_pro and tblgrupo.cod_filial = P.subcla_filial and tblgrupo.codigo = P.classe_pro) as varchar(50)) DESC_GRUPO,
  P.subcla_filial FILIAL_GRUPO,
  P.depart_pro Cod_Setor,
  (select first 1 tblsetores.nome from tblsetores where tblsetores.codigo = P.depart_pro and tblsetores.cod_filial = P.depart_filial) Nome_Setor,
  0 FILIAL_VENDEDOR,
  0 COD_VENDEDOR,
  cast('' as varchar(50)) NOME_VENDEDOR,
  0 COD_CAT_VENDEDOR,
  cast('' as varchar(50)) NOME_CAT_VENDEDOR,
  P.FK_FABRICANTE COD_FABRICANTE,
  (select first 1 tblfabricante.nome from tblfabricante where tblfabricante.codigo = P.fk_fabricante and tblfabricante.cod_filial = P.fk_fabricante_cod_filial) NOME_FABRICANTE,
  cast(NFC.COD_CLI as numeric(10,0)) Cod_Cli,
  cast(NFC.CLIENTE_FILIAL as numeric(10,0)) Filial_Cli,
  cast(NFC.CODFORNEC as numeric(10,0)) Cod_Forn,
  cast(NFC.FORNEC_FILIAL as numeric(10,0)) Filial_Forn,
  case when NFC.CODFORNEC > 0 then (select first 1 srqfor.fantas_for from srqfor where srqfor.cod_for = NFC.CODFORNEC and srqfor.empresa = NFC.FORNEC_FILIAL) else '' end NOME_FORN,
  case when NFC.CODFORNEC > 0 then (select first 1 srqfor.cidade_for from srqfor where srqfor.cod_for = NFC.CODFORNEC and srqfor.empresa = NFC.FORNEC_FILIAL) else '' end CIDADE_FORN,
  case when NFC.CODFORNEC > 0 then (select first 1 srqfor.uf_for from srqfor where srqfor.cod_for = NFC.CODFORNEC and srqfor.empresa = NFC.FORNEC_FILIAL) else '' end UF_FORN,
  case when NFC.COD_CLI > 0 then (select first 1 srqcli.nome_cli from srqcli where srqcli.cod_cli = NFC.COD_CLI and srqcli.empresa = NFC.CLIENTE_FILIAL) else '' end NOME_CLI,
  case when NFC.COD_CLI > 0 then (select first 1 srqcli.cidade_cli from srqcli where srqcli.cod_cli = NFC.COD_CLI and srqcli.empresa = NFC.CLIENTE_FILIAL) else '' end CIDADE_CLI,
  case when NFC.COD_CLI > 0 then (select first 1 srqcli.uf_cli from srqcli where srqcli.cod_cli = NFC.COD_CLI and srqcli.empresa = NFC.CLIENTE_FILIAL) else '' end UF_CLI,
  cast(0 as numeric(15,2)) DescUnit,
  cast(0 as numeric(15,2)) DescRatUnit,
  cast(0 as numeric(15,2)) AcrescUnit,
  cast(0 as numeric(15,2)) AcrescRatUnit,
  cast(PNC.ICMS as numeric(15,2)) ICMS,
  cast(PNC.CODST as varchar(5)) SIT,
  cast(PNC.TOTAL as numeric(15,2)) LIQUIDO,
  cast(0 as numeric(15,2)) VALOR_BASEICMS,
  cast(PNC.CFOP as varchar(15)) CFOP,
  cast(0 as numeric(15,2)) TOT_CUSTO,
  PNC.ESTOQUE MOVIMENTA_ESTOQUE,
  PNC.totalicms TOTALICMS,
  PNC.totalext TOTAL_EXT,
  PNC.totalsubst TOTAL_SUBST,
  PNC.totalipi TOTAL_IPI,
  PNC.totalfrete TOTAL_FRETE_RATEADO,
  PNC.totalfrete * PNC.icms / 100 ICMS_FRETE,
  PNC.icms_st_ex_nota ICMS_ST_EX_NOTA,
  '' FORMA_PGTO,
  '' PLAN_FINAN,
  cast(PNC.custoant * PNC.qtde as numeric(15,2)) Custo_Devol,
  PNC.ncm NCM_MOV,
  PNC.mva_st MVA_MOV,
  (select first 1 aliquotas.sit_tributaria from aliquotas where aliquotas.id_aliquotas = P.id_aliquota and aliquotas.cod_filial = P.aliquota_filial) SIT_PROD,
  (select first 1 aliquotas.sit_tributaria_nota from aliquotas where aliquotas.id_aliquotas = P.id_aliquota and aliquotas.cod_filial = P.aliquota_filial) CST_PROD
from NOTASL NFC, ITEASL PNC, TBLDADOSPRO, SRQPRO P, TBLCODIGOPRO, TBLESTOQUE
where NFC.ID_NOTASL = PNC.ID_NOTASL and NFC.FILIAL = PNC.NOTASL_FILIAL
  and TBLDADOSPRO.ID_DADOSPRO = PNC.FK_ID_DADOSPRO and TBLDADOSPRO.COD_FILIAL = PNC.FK_COD_FILIAL
  and TBLESTOQUE.FK_ID_DADOSPRO = TBLDADOSPRO.ID_DADOSPRO and TBLESTOQUE.FK_COD_FILIAL = TBLDADOSPRO.COD_FILIAL
  and P.ID_PRO = TBLDADOSPRO.FK_ID_PRO and P.COD_FILIAL = TBLDADOSPRO.FK_COD_FILIAL
  and TBLCODIGOPRO.FK_ID_PRO = P.ID_PRO and TBLCODIGOPRO.FK_COD_FILIAL = P.COD_FILIAL and TBLCODIGOPRO.STATUS = 1
  and (PNC.STATUS = '2' or PNC.ESTOQUE = 1)
  and NFC.FILIAL = :FILIAL_PESQUISA and NFC.ENTRADA between :DATAINI and :DATAFIM
)SQL";

// The report's column names as the database reports them, in order.
const std::array<const char*, 66> kColunasVendas = {
    "ID_PRO",          "COD_PRO",           "ORIGEM",          "TIPO",           "QTD",
    "ESTOQUE",         "DATA",              "NRO_NOTA_MOV",    "CUSTO",          "PRECO",
    "ENTR_SAIDA",      "DESC_MOV",          "SERIE",           "ID_DADOSPRO",    "COD_FILIAL",
    "DESC_PRO",        "COD_SECAO",         "DESC_SECAO",      "FILIAL_SECAO",   "COD_GRUPO",
    "DESC_GRUPO",      "FILIAL_GRUPO",      "COD_SETOR",       "NOME_SETOR",     "FILIAL_VENDEDOR",
    "COD_VENDEDOR",    "NOME_VENDEDOR",     "COD_CAT_VENDEDOR", "NOME_CAT_VENDEDOR", "COD_FABRICANTE",
    "NOME_FABRICANTE", "COD_CLI",           "FILIAL_CLI",      "COD_FORN",       "FILIAL_FORN",
    "NOME_FORN",       "CIDADE_FORN",       "UFFORN",          "NOME_CLI",       "CIDADE_CLI",
    "UF_CLI",          "DESCUNIT",          "DESCRATUNIT",     "ACRESCUNIT",     "ACRESCRATUNIT",
    "ICMS",            "SIT",               "LIQUIDO",         "VALOR_BASEICMS", "CFOP",
    "TOT_CUSTO",       "MOVIMENTA_ESTOQUE", "TOTALICMS",       "TOTAL_EXT",      "TOTAL_SUBST",
    "TOTAL_IPI",       "TOTAL_FRETE_RATEADO", "ICMS_FRETE",    "ICMS_ST_EX_NOTA", "FORMA_PGTO",
    "PLAN_FINAN",      "CUSTO_DEVOL",       "NCM_MOV",         "MVA_MOV",        "SIT_PROD",
    "CST_PROD"};

// What tells the two reports apart.
struct Relatorio {
  // Chooses the inner statement in SqlRelatorio, lets ALL=Y drop the paging, and keeps UFFORN as
  // the accepted name in Ordem; false means purchases, whose statement names that column UF_FORN.
  bool vendas;
  const char* acao;        // "GetVendas"
  const char* chave;       // the array's key
  const char* comentario;  // the statement's first line
  // Names of the bound parameters. The filter keys are FILIAL=, DT_INI= and DT_FIM= for both
  // reports, and Executa maps them onto these, e.g. DT_INI= is bound as :DATAINI for purchases.
  const char* filial;      // the parameters
  const char* inicio;
  const char* fim;
  const char* rotuloInicio;  // log labels
  const char* rotuloFim;
};

// Sales: the parameter names match the :FILIAL, :DT_INI and :DT_FIM of kVendas.
const Relatorio kRelVendas{true, "GetVendas", "vendas", "--SQL Vendas", "FILIAL", "DT_INI", "DT_FIM", "DT_INI: ",
                           "DT_FIM: "};
// Purchases: the parameter names match the :FILIAL_PESQUISA, :DATAINI and :DATAFIM of kCompras,
// and the array key is capitalised.
const Relatorio kRelCompras{false,      "GetCompras", "Compras",    "--SQL Compras", "FILIAL_PESQUISA",
                            "DATAINI",  "DATAFIM",    "DATAINI: ", "DATAFIM: "};

// ---- the filter text ----------------------------------------------------------------

// The keys read out of the filter text.
struct Filtro {
  // Each optional is set only when its key appears in the filter text; an absent key leaves the
  // matching parameter unset in Executa.
  std::optional<std::int64_t> filial;
  std::optional<util::Date> inicio, fim;
  // The values as written, kept only for the log lines.
  std::string textoFilial, textoInicio, textoFim;
  bool todos = false;  // "ALL=Y"
};

// Thrown for a filter or order that can't be accepted; Executa catches it as std::exception and
// answers through RouteFailure with its message.
class FiltroInvalido : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Parses one DD/MM/AAAA value through DataCurta; an empty result throws with a message naming the
// key, the rejected text and the expected format.
util::Date DataDoFiltro(const std::string& chave, const std::string& valor) {
  const auto d = DataCurta(valor);
  if (!d) throw FiltroInvalido(chave + " inválida: '" + valor + "' (use DD/MM/AAAA)");
  return *d;
}

// The words of a text, split on blanks.
std::vector<std::string> Palavras(const std::string& texto) {
  std::vector<std::string> out;
  std::string atual;
  // Runs of blanks produce no empty words, and a text of only blanks gives an empty list.
  for (char c : texto) {
    if (util::IsAsciiSpace(c)) {
      // The moved-from string is cleared so the next word starts empty.
      if (!atual.empty()) out.push_back(std::move(atual));
      atual.clear();
    } else {
      atual += c;
    }
  }
  // The last word has no blank after it, so it is flushed here.
  if (!atual.empty()) out.push_back(std::move(atual));
  return out;
}

// "KEY=value" tokens split on blanks; the " and " the list reader puts
// between the filters is skipped. A key written with its value after a blank
// ("DT_FIM= 31/01/2024") takes the next token.
Filtro LeFiltro(const std::string& texto) {
  const std::vector<std::string> tokens = Palavras(texto);
  Filtro f;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    // Only these two spellings are joiners; "And" has no '=' and is refused below.
    if (t == "and" || t == "AND") continue;
    // Exact match only: "ALL=N" or "all=y" goes on to the key checks and is refused as
    // unrecognised.
    if (t == "ALL=Y") {
      f.todos = true;
      continue;
    }
    // A token without '=' that is neither a joiner nor ALL=Y stops the whole request.
    const auto igual = t.find('=');
    if (igual == std::string::npos) throw FiltroInvalido("filtro não reconhecido: '" + t + "'");
    // The key keeps its '=', so it is compared against "FILIAL=" and the like; the value is
    // everything after the first '=', so "DT_INI=01/01/2024" gives "DT_INI=" and "01/01/2024".
    const std::string chave = t.substr(0, igual + 1);
    std::string valor = t.substr(igual + 1);
    // Looks ahead only when the value is empty and the next token is not itself a key: "DT_FIM=
    // 31/01/2024" consumes both tokens, while "FILIAL= DT_INI=01/01/2024" leaves FILIAL empty and
    // its parse fails. The pre-increment skips the taken token in the loop.
    if (valor.empty() && i + 1 < tokens.size() && tokens[i + 1].find('=') == std::string::npos) valor = tokens[++i];
    // A repeated key overwrites the earlier value, so the last one wins.
    if (chave == "FILIAL=") {
      // The branch must be an integer in the 32-bit signed range; anything else throws with the
      // rejected text.
      const auto n = util::ParseInteger(valor, INT32_MIN, INT32_MAX);
      if (!n) throw FiltroInvalido("FILIAL inválida: '" + valor + "'");
      f.filial = *n;
      f.textoFilial = valor;
    } else if (chave == "DT_INI=") {
      f.inicio = DataDoFiltro("DT_INI", valor);
      f.textoInicio = valor;
    } else if (chave == "DT_FIM=") {
      f.fim = DataDoFiltro("DT_FIM", valor);
      f.textoFim = valor;
    } else {
      // Any other key, including a known key in another letter case, stops the whole request.
      throw FiltroInvalido("filtro não reconhecido: '" + t + "'");
    }
  }
  return f;
}

// ---- the order ---------------------------------------------------------------------

// The reader's validated order list, limited to the report's columns: each
// item a position (1-66) or a column name, optionally ASC or DESC.
std::string Ordem(const std::string& clausula, bool vendas) {
  // With no order from the reader, the rows are ordered by position 6, which is ESTOQUE in both
  // statements.
  if (clausula.empty()) return " order by 6 ";
  std::string lista = util::Trim(clausula);
  const std::string prefixo = "order by ";
  // A leading "order by " in any letter case is dropped, so both "ORDER BY 7 DESC" and "7 DESC"
  // give " order by 7 DESC ".
  if (util::ToLower(lista.substr(0, prefixo.size())) == prefixo) lista = lista.substr(prefixo.size());
  std::string out;
  std::size_t inicio = 0;
  // Each pass takes the text up to the next comma. A trailing comma or an empty item yields no
  // words and is refused, so "7," fails; an order of only blanks trims to empty and is refused
  // too, not defaulted.
  while (inicio <= lista.size()) {
    const auto virgula = lista.find(',', inicio);
    const std::string item = util::Trim(lista.substr(inicio, virgula == std::string::npos ? std::string::npos
                                                                                            : virgula - inicio));
    const std::vector<std::string> partes = Palavras(item);
    // Every refusal throws, naming the offending item. The output is rebuilt only from numbers,
    // known column names and ASC or DESC, never copied from the input.
    auto recusa = [&]() {
      throw FiltroInvalido("Parâmetro orderby não permitido: use posições de 1 a 66 ou nomes de coluna do "
                           "relatório, com ASC ou DESC: " + item);
    };
    if (partes.empty() || partes.size() > 2) recusa();
    std::string coluna;
    // A number from 1 to 66 is written back from its parsed value, so only digits enter the
    // statement; anything else is tried as a column name.
    if (const auto n = util::ParseInteger(partes[0], 1, 66)) {
      coluna = std::to_string(*n);
    } else {
      // Names compare case-insensitively, and the emitted name is the list's own upper-case
      // spelling.
      const std::string nome = util::ToUpper(partes[0]);
      for (const char* c : kColunasVendas) {
        std::string candidato = c;
        // The purchases statement calls this column UF_FORN, so for /compras that spelling is
        // accepted and emitted, and UFFORN is refused.
        if (!vendas && candidato == "UFFORN") candidato = "UF_FORN";
        if (nome == candidato) coluna = candidato;
      }
      if (coluna.empty()) recusa();
    }
    // A second word must be ASC or DESC in any letter case and is emitted upper-cased; three or
    // more words were already refused.
    if (partes.size() == 2) {
      const std::string sentido = util::ToUpper(partes[1]);
      if (sentido != "ASC" && sentido != "DESC") recusa();
      coluna += " " + sentido;
    }
    // Items are joined with ", " in the order given, e.g. "nome_cli, 5 desc" gives " order by
    // NOME_CLI, 5 DESC ".
    out += (out.empty() ? "" : ", ") + coluna;
    if (virgula == std::string::npos) break;
    inicio = virgula + 1;
  }
  return " order by " + out + " ";
}

// ---- the answer ------------------------------------------------------------------------

// The rows as the answer's text: one object per row, one string per column
// (numbers as decimal text with a point, the rest as their text, NULL as
// ""), keys as the database names the columns. Built as text, in blocks of
// about a megabyte joined once at the end: a month of coupons is tens of
// thousands of rows and tens of megabytes, which a growing string would copy
// again at every doubling.
std::int64_t EscreveLinhas(db::Query& q, std::string& saida) {
  // Once the current block reaches 1 MiB it is set aside; the extra 64 KiB reserved usually lets
  // the row that crosses the mark fit without a reallocation.
  constexpr std::size_t kBloco = 1 << 20;
  std::vector<std::string> blocos;
  std::string out;
  out.reserve(kBloco + 64 * 1024);
  // With zero rows nothing is appended and 0 is returned, leaving the caller's array empty.
  const int n = q.FieldCount();
  std::vector<std::string> chaves(static_cast<std::size_t>(n));
  std::vector<bool> numerico(static_cast<std::size_t>(n));
  std::int64_t linhas = 0;
  while (q.Next()) {
    // The keys (quoted name plus ':') and the numeric flags are built once, on the first row, and
    // reused for every row; the flags mark Integer, Decimal and Double columns.
    if (linhas == 0) {
      for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        json::AppendQuoted(chaves[k], q[i].Name());
        chaves[k] += ':';
        const auto t = q[i].GetType();
        numerico[k] = t == db::Field::Type::Integer || t == db::Field::Type::Decimal || t == db::Field::Type::Double;
      }
    }
    // Objects after the first are preceded by a comma, so the array never needs trimming.
    out += linhas == 0 ? "{" : ",{";
    for (int i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (i > 0) out += ',';
      out += chaves[k];
      const db::Field& f = q[i];
      // NULL becomes an empty string, not JSON null, in every column type.
      if (f.IsNull()) {
        out += "\"\"";
      } else if (f.GetType() == db::Field::Type::Text) {
        json::AppendQuoted(out, f.AsBytes());
      } else if (f.GetType() == db::Field::Type::Integer || f.GetType() == db::Field::Type::Decimal) {
        // Digits, sign and point: nothing to escape. The same text as the
        // column's text with its decimal comma turned into a point.
        out += '"';
        out += util::DecimalText(f.ScaledValue(), f.Scale(), '.');
        out += '"';
      } else {
        // Double columns and any other non-text type go through their text; for Double the decimal
        // comma becomes a point ("12,5" gives "12.5"), the rest are quoted unchanged.
        json::AppendQuoted(out, numerico[k] ? util::VirgulaParaPonto(f.AsString()) : f.AsString());
      }
    }
    out += '}';
    ++linhas;
    // The full block is moved into the list and out is reset to a fresh string, since a moved-from
    // string has no guaranteed contents or capacity.
    if (out.size() >= kBloco) {
      blocos.push_back(std::move(out));
      out = std::string();
      out.reserve(kBloco + 64 * 1024);
    }
  }
  // The final size is summed first, including what saida already holds, so saida grows with a
  // single reservation and each block is copied once.
  std::size_t total = saida.size() + out.size();
  for (const std::string& b : blocos) total += b.size();
  saida.reserve(total + 256);
  for (const std::string& b : blocos) saida += b;
  saida += out;
  // The count becomes the answer's Count field.
  return linhas;
}

// Answers one report: checks the order and the filter, builds the paged statement, binds branch
// and dates, and writes {StartsAt, the report's key with the rows array, Count, EndsAt} as one
// JSON text with status 200.
void Executa(web::Context& ctx, const Relatorio& r) {
  const web::QueryParams& p = ctx.Params();
  const bool log = ctx.Settings().logCompleto;
  try {
    // The order is checked before the filter, so a bad order is reported even when the filter is
    // also bad; both throw FiltroInvalido and end in RouteFailure below.
    const std::string ordem = Ordem(p.orderClause, r.vendas);
    if (log) {
      log::Info("filter: [" + p.filterText + "]");
      log::Info("orderby: [" + ordem + "]");
    }
    const Filtro f = LeFiltro(p.filterText);
    // ALL=Y only counts for sales; for purchases it is read and ignored, and the reader's paging
    // always applies.
    const bool todos = r.vendas && f.todos;
    // With ALL=Y the paging text is replaced by an empty one, so the outer SELECT returns every
    // row.
    const std::string sql = SqlRelatorio(r.vendas, todos ? "" : p.paging, ordem);
    db::Query q(ctx.SessaoAtual().DM(), sql);
    if (f.filial) {
      // The filter always uses FILIAL=; r.filial maps it onto :FILIAL or :FILIAL_PESQUISA.
      q.Set(r.filial, db::Param::Int(*f.filial));
      if (log) log::Info("FILIAL_PESQUISA: " + f.textoFilial);
    }
    if (f.inicio) {
      // The start date is bound at midnight and the end at 23:59:59, so the between covers the
      // whole last day: DT_FIM=31/01/2024 binds 31/01/2024 23:59:59.
      q.Set(r.inicio, db::Param::OfTimestamp({*f.inicio, {0, 0, 0, 0}}));
      if (log) log::Info(r.rotuloInicio + f.textoInicio + " 00:00:00");
    }
    if (f.fim) {
      q.Set(r.fim, db::Param::OfTimestamp({*f.fim, {23, 59, 59, 0}}));
      if (log) log::Info(r.rotuloFim + f.textoFim + " 23:59:59");
    }
    // An unpaged sales request logs the full statement even without full logging.
    if (log || todos) log::Info(std::string(r.comentario) + "\n" + sql);
    q.Open();
    // StartsAt is taken after the query is opened and EndsAt after the rows are written, so the
    // pair spans the fetch.
    std::string out = "{\"StartsAt\":";
    json::AppendQuoted(out, web::TimestampText(util::Now()));
    out += ",";
    json::AppendQuoted(out, r.chave);
    out += ":[";
    // The rows are written straight after the array's opening bracket.
    const std::int64_t linhas = EscreveLinhas(q, out);
    out += "],\"Count\":" + std::to_string(linhas) + ",\"EndsAt\":";
    json::AppendQuoted(out, web::TimestampText(util::Now()));
    out += "}";
    web::RenderText(ctx, std::move(out), 200, "application/json");
  } catch (const db::Error& e) {
    // A lost connection is logged and rethrown for the caller; since it leaves from here, the end
    // line is written now instead of below.
    if (e.IsConnectionLost()) {
      log::Info(std::string("TArticlesController.") + r.acao + " end");
      throw;
    }
    // Other database errors, like every other exception below, become a RouteFailure with the
    // message and then fall through to the end line.
    web::RouteFailure(ctx, "", e.what());
  } catch (const std::exception& e) {
    web::RouteFailure(ctx, "", e.what());
  }
  log::Info(std::string("TArticlesController.") + r.acao + " end");
}

// Logs the begin line; Executa writes the matching end line.
void GetVendas(web::Context& ctx) {
  log::Info("TArticlesController.GetVendas begin");
  Executa(ctx, kRelVendas);
}

void GetCompras(web::Context& ctx) {
  log::Info("TArticlesController.GetCompras begin");
  Executa(ctx, kRelCompras);
}

}  // namespace

// The inner statements alone, without the CTE wrapper, paging or order.
std::string SqlRelatorioVendas() { return kVendas; }
std::string SqlRelatorioCompras() { return kCompras; }

// Wraps the inner statement as the CTE X and selects from it, so the paging text sits between
// SELECT and * and the order refers to X's columns by position or name. With empty paging the tail
// is "SELECT  * FROM X", a newline, then the order. The first line matches r.comentario.
std::string SqlRelatorio(bool vendas, const std::string& paginacao, const std::string& ordem) {
  return std::string(vendas ? "--SQL Vendas" : "--SQL Compras") + "\nWITH X AS (" +
         (vendas ? kVendas : kCompras) + ") SELECT " + paginacao + " * FROM X\n" + ordem;
}

web::RouteTable RotasRelatorios() {
  using web::Errors;
  using web::Reader;
  using web::Tx;
  // Both routes use the list reader, take only the filter text and run with Tx::Snapshot; each has
  // its own prefix for SQL error messages.
  return {
      {.method = "GET", .path = "/vendas", .action = "GetVendas", .handler = GetVendas, .tx = Tx::Snapshot,
       .errors = Errors::Erro, .errorPrefix = "MVCBr erro SQL vendas, motivo :", .reader = Reader::Lista,
       .filterUse = web::FilterUse::TextOnly,
       .summary = "Retorna dados de vendas: itens de notas fiscais e cupons de uma filial num período."},
      {.method = "GET", .path = "/compras", .action = "GetCompras", .handler = GetCompras, .tx = Tx::Snapshot,
       .errors = Errors::Erro, .errorPrefix = "MVCBr erro SQL Compras, motivo :", .reader = Reader::Lista,
       .filterUse = web::FilterUse::TextOnly,
       .summary = "Retorna dados de compras: itens das notas de entrada de uma filial num período."},
  };
}

}  // namespace tessaro::routes::painel
