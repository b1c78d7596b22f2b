<?xml version="1.0" encoding="UTF-8"?>
<!-- Availability report: one line of totals per check, with a bar of its shares. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="ReportCommon.xsl"/>
  <xsl:output method="html" encoding="UTF-8" doctype-system="about:legacy-compat"/>

  <xsl:template match="/monitor">
    <html lang="en">
      <xsl:call-template name="head">
        <xsl:with-param name="title">Availability report</xsl:with-param>
      </xsl:call-template>
      <body>
        <xsl:call-template name="period">
          <xsl:with-param name="title">Availability report</xsl:with-param>
        </xsl:call-template>
        <table>
          <thead>
            <tr><th>Check</th><th>Type</th><th>Up</th><th>Down</th><th>Uncertain</th>
              <th>Dependency down</th><th>Maintenance</th><th>On hold</th><th>Not monitored</th>
              <th>Share</th></tr>
          </thead>
          <tbody>
            <xsl:for-each select="check">
              <tr>
                <td><xsl:value-of select="folder"/><xsl:value-of select="displayname"/></td>
                <td><xsl:value-of select="check"/></td>
                <xsl:call-template name="cell"><xsl:with-param name="class" select="'success'"/></xsl:call-template>
                <xsl:call-template name="cell"><xsl:with-param name="class" select="'failure'"/></xsl:call-template>
                <xsl:call-template name="cell"><xsl:with-param name="class" select="'uncertain'"/></xsl:call-template>
                <xsl:call-template name="cell"><xsl:with-param name="class" select="'depfailure'"/></xsl:call-template>
                <xsl:call-template name="cell"><xsl:with-param name="class" select="'maintenance'"/></xsl:call-template>
                <xsl:call-template name="cell"><xsl:with-param name="class" select="'onhold'"/></xsl:call-template>
                <xsl:call-template name="cell"><xsl:with-param name="class" select="'notprocessed'"/></xsl:call-template>
                <td class="bar">
                  <xsl:for-each select="*[substring(name(), string-length(name()) - 6) = '-pctbar']">
                    <xsl:if test="number(substring-before(., '%')) &gt; 0">
                      <span class="{substring-before(name(), '-pctbar')}" style="width:{.}"></span>
                    </xsl:if>
                  </xsl:for-each>
                </td>
              </tr>
            </xsl:for-each>
          </tbody>
        </table>
      </body>
    </html>
  </xsl:template>

  <xsl:template name="cell">
    <xsl:param name="class"/>
    <td class="number">
      <xsl:value-of select="*[name() = concat($class, '-hrsmin')]"/><br/>
      <xsl:value-of select="*[name() = concat($class, '-pct')]"/>
    </td>
  </xsl:template>
</xsl:stylesheet>
