<?xml version="1.0" encoding="UTF-8"?>
<!-- Only the checks that need attention: failures and errors (also those caused by a
     dependee) and uncertain results, the worst first. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:import href="common.xsl"/>

<xsl:template match="monitor" mode="rows">
  <xsl:call-template name="sorted-rows">
    <xsl:with-param name="rows" select="$checks[number(result-sortorder) &lt;= 1004]"/>
    <xsl:with-param name="empty">No check needs attention.</xsl:with-param>
  </xsl:call-template>
</xsl:template>

</xsl:stylesheet>
